/*
 * Holds an argument array with its count and a flag that says whether to free it. Ownership covers
 * the array alone, never the strings, and an owned array must come from malloc because std::free
 * releases it. The set overloads all end in the one that releases the old array before storing the
 * new. Removal edits the array in place, so other holders of a borrowed array see the change.
 */
#include <orvane/commandline/Argv.h>

#include <orvane/utils/FileSystem.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace Orvane::CommandLine {

Argv::Argv(int argc, char** argv, bool owns) : mArgc(argc), mArgv(argv), mOwns(owns) {}

Argv::Argv(char** argv, bool owns)
    : mArgc(countArgs(const_cast<const char**>(argv))), mArgv(argv), mOwns(owns) {}

Argv::~Argv() {
  if (mOwns) std::free(mArgv);
}

char** Argv::duplicate() const { return duplicateArgs(mArgc, mArgv); }

void Argv::release(char** incoming) {
  assert((!mOwns || mArgv == nullptr || incoming != mArgv) &&
         "an Argv must not be given the array it owns");
  // Should the assertion be compiled out, keeping the array beats storing a
  // pointer to freed memory.
  if (mOwns && incoming != mArgv) std::free(mArgv);
}

// Keeps the current flag: an owning Argv also takes ownership of the new array.
void Argv::set(int argc, char** argv) { set(argc, argv, mOwns); }

void Argv::set(int argc, char** argv, bool owns) {
  release(argv);
  mArgc = argc;
  mArgv = argv;
  mOwns = owns;
}

void Argv::set(char** argv) { set(argv, mOwns); }

void Argv::set(char** argv, bool owns) {
  set(countArgs(const_cast<const char**>(argv)), argv, owns);
}

int Argv::countArgs(const char** argv) {
  if (argv == nullptr) return 0;
  int count = 0;
  while (argv[count] != nullptr) ++count;
  return count;
}

// The copy has exactly argc entries and no null after them, so countArgs must not be run on it.
// With argc 0, malloc may return null without having failed.
char** Argv::duplicateArgs(int argc, char** argv) {
  assert(argc >= 0 && (argc == 0 || argv != nullptr));
  auto* copy = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<std::size_t>(argc)));
  if (copy == nullptr) return nullptr;
  // A null entry stays null: strdup of a null pointer would crash.
  for (int i = 0; i < argc; ++i) copy[i] = argv[i] != nullptr ? ::strdup(argv[i]) : nullptr;
  return copy;
}

int Argv::findArg(const char* arg) const {
  for (int i = 0; i < mArgc; ++i)
    if (Utils::FileSystem::compare(mArgv[i], arg) == 0) return i;
  return -1;
}

// With five arguments, index 1 and count 2, kept is 3: entries 3 and 4 move to 1 and 2, then slots
// 3 and 4 become null. The removed strings are not freed.
void Argv::removeArg(int index, int count) {
  assert(index >= 0 && count >= 0 && index + count <= mArgc && "removeArg out of bounds");
  const int oldCount = mArgc;
  const int kept = oldCount - count;
  for (int i = index; i < kept; ++i) mArgv[i] = mArgv[i + count];
  for (int i = index > kept ? index : kept; i < oldCount; ++i) mArgv[i] = nullptr;
  mArgc = kept;
}

// Removes the first match only; later duplicates stay.
bool Argv::removeArg(const char* arg) {
  const int index = findArg(arg);
  if (index < 0) return false;
  removeArg(index, 1);
  return true;
}

}  // namespace Orvane::CommandLine
