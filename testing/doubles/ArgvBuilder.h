#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// An argument vector as main() receives it: argc words, each a writable string, and
/// a null pointer after them. The strings and the pointer array live as long as the
/// builder; code under test may rewrite or reorder the pointers, never free them.
class ArgvBuilder {
 public:
  ArgvBuilder(std::initializer_list<const char*> words);
  explicit ArgvBuilder(const std::vector<const char*>& words);
  explicit ArgvBuilder(std::vector<std::string> words);
  ArgvBuilder(const ArgvBuilder&) = delete;
  ArgvBuilder& operator=(const ArgvBuilder&) = delete;
  // Moving the string vector keeps each string where it is, so the pointers stay valid.
  ArgvBuilder(ArgvBuilder&&) = default;
  ArgvBuilder& operator=(ArgvBuilder&&) = default;

  int argc() const { return static_cast<int>(mWords.size()); }
  char** argv() { return mPointers.data(); }
  /// The same array, typed for interfaces that take const char**.
  const char** constArgv() { return const_cast<const char**>(mPointers.data()); }

 private:
  void point();

  std::vector<std::string> mWords;
  std::vector<char*> mPointers;
};

}  // namespace Orvane::TestSupport
