/*
 * Copies the given words into strings of its own, then records a pointer to each and a closing
 * null, so the words must be complete before point() runs.
 */
#include "doubles/ArgvBuilder.h"

namespace Orvane::TestSupport {

ArgvBuilder::ArgvBuilder(std::initializer_list<const char*> words)
    : mWords(words.begin(), words.end()) {
  point();
}

ArgvBuilder::ArgvBuilder(const std::vector<const char*>& words)
    : mWords(words.begin(), words.end()) {
  point();
}

ArgvBuilder::ArgvBuilder(std::vector<std::string> words) : mWords(std::move(words)) { point(); }

void ArgvBuilder::point() {
  mPointers.reserve(mWords.size() + 1);
  for (std::string& word : mWords) mPointers.push_back(word.data());
  mPointers.push_back(nullptr);
}

}  // namespace Orvane::TestSupport
