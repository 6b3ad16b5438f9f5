/*
 * Checks how Argv counts, searches, shortens, copies and replaces an argument vector, and who
 * frees what. The rule behind it all is that an Argv may own the array of pointers but leaves the
 * strings to others. The Vector helper mirrors this: it frees its strings itself, while its array
 * is released either by an owning Argv or by an explicit free in the test. A wrong release does
 * not fail an expectation but shows up as a leak or double free in a sanitizer build, so each test
 * has to match its frees to the ownership flag it passes.
 */
#include <orvane/commandline/Argv.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::CommandLine {
namespace {

// A malloc'ed, null-terminated copy of `words` whose strings stay owned by the
// test, laid out like a vector that an owning Argv may take over.
struct Vector {
  // Copies each word with strdup, so that every string can be freed on its own; a null word stays
  // null, which lets a test put a terminator in the middle.
  explicit Vector(const std::vector<const char*>& words) {
    for (const char* w : words) strings.push_back(w == nullptr ? nullptr : ::strdup(w));
    // One slot more than there are words, for the terminating null pointer set below.
    array = static_cast<char**>(std::malloc(sizeof(char*) * (strings.size() + 1)));
    for (std::size_t i = 0; i < strings.size(); ++i) array[i] = strings[i];
    array[strings.size()] = nullptr;
  }
  // Frees the strings but not the array, which would be freed twice if an owning Argv had already
  // released it. A test that lends the array out must free it itself.
  ~Vector() {
    for (char* s : strings) std::free(s);
  }
  // A second record of the pointers: removals shift and null the array, and the destructor still
  // finds every string here.
  std::vector<char*> strings;
  char** array;
};

// The elements at positions 0 .. size-1, a null pointer shown as "<null>".
std::vector<std::string> contents(char** array, int size) {
  // Reads exactly the given number of slots and does not stop at a null, so a test can look at the
  // vacated places behind the count.
  std::vector<std::string> out;
  for (int i = 0; i < size; ++i) out.push_back(array[i] != nullptr ? array[i] : "<null>");
  return out;
}

struct CountCase {
  const char* name;
  std::vector<const char*> words;
  int expected;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// In StopsAtFirstNull the array is "prog", null, "hidden", null, and the count is 1: whatever
// follows the first null is not seen.
const CountCase sCountCases[] = {
    {"Empty", {}, 0},
    {"ProgramOnly", {"prog"}, 1},
    {"Three", {"prog", "-x", "y"}, 3},
    {"StopsAtFirstNull", {"prog", nullptr, "hidden"}, 1},
    {"FirstNull", {nullptr, "hidden"}, 0},
    {"EmptyStringsCount", {"", ""}, 2},
};

class ArgvCountTest : public ::testing::TestWithParam<CountCase> {};

// The static count and the one taken by the constructor must agree. The Argv owns the array and is
// destroyed before the Vector, whose destructor does not touch the array.
TEST_P(ArgvCountTest, CountsUpToTheFirstNull) {
  Vector v(GetParam().words);
  // The cast is needed because C++ does not convert char** to const char** implicitly.
  EXPECT_EQ(Argv::countArgs(const_cast<const char**>(v.array)), GetParam().expected);
  Argv argv(v.array, true);
  EXPECT_EQ(argv.argc(), GetParam().expected);
  EXPECT_EQ(argv.argv(), v.array);
}

INSTANTIATE_TEST_SUITE_P(Counts, ArgvCountTest, ::testing::ValuesIn(sCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null array counts as empty and is not read.
TEST(ArgvTest, CountOfANullArrayIsZero) {
  EXPECT_EQ(Argv::countArgs(nullptr), 0);
  Argv argv(nullptr, false);
  EXPECT_EQ(argv.argc(), 0);
}

// The count is given apart from the words because it may include a trailing null pointer, as in
// FirstOfFour, or leave it out, as in FirstOfThreePlusNull.
struct RemoveCase {
  const char* name;
  std::vector<const char*> words;  // the whole array, trailing null pointers included
  int argc;
  int index;
  int count;
  std::vector<std::string> after;  // the whole array afterwards
  int argcAfter;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

// MiddleTwo removes two of "a b c d" from index 1: "d" moves to index 1, slots 2 and 3 become null
// and the count drops from 4 to 2. In FirstOfFour the null is one of the four counted elements, so
// it is shifted along and the count becomes 3. Removing nothing is allowed even at the index just
// past the end.
const RemoveCase sRemoveCases[] = {
    {"FirstOfFour", {"prog", "-x", "y", nullptr}, 4, 0, 1, {"-x", "y", "<null>", "<null>"}, 3},
    {"FirstOfThreePlusNull",
     {"prog", "-x", "y", nullptr},
     3,
     0,
     1,
     {"-x", "y", "<null>", "<null>"},
     2},
    {"MiddleTwo", {"a", "b", "c", "d"}, 4, 1, 2, {"a", "d", "<null>", "<null>"}, 2},
    {"Last", {"a", "b", "c"}, 3, 2, 1, {"a", "b", "<null>"}, 2},
    {"All", {"a", "b", "c"}, 3, 0, 3, {"<null>", "<null>", "<null>"}, 0},
    {"NothingAtEnd", {"a", "b"}, 2, 2, 0, {"a", "b"}, 2},
    {"NothingInMiddle", {"a", "b"}, 2, 1, 0, {"a", "b"}, 2},
    {"TailOfFive", {"a", "b", "c", "d", "e"}, 5, 3, 2, {"a", "b", "c", "<null>", "<null>"}, 3},
    {"HeadOfFive", {"a", "b", "c", "d", "e"}, 5, 0, 2, {"c", "d", "e", "<null>", "<null>"}, 3},
};

class ArgvRemoveTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(ArgvRemoveTest, ShiftsInPlaceAndNullsTheVacatedTail) {
  const RemoveCase& c = GetParam();
  Vector v(c.words);
  // Borrowed, because the test reads the array afterwards and frees it itself.
  Argv argv(c.argc, v.array, false);
  argv.removeArg(c.index, c.count);
  EXPECT_EQ(argv.argc(), c.argcAfter);
  EXPECT_EQ(argv.argv(), v.array);
  // Compares every original slot and not just the remaining count, so that stale pointers in the
  // tail would be noticed.
  EXPECT_EQ(contents(v.array, static_cast<int>(c.words.size())), c.after);
  std::free(v.array);
}

INSTANTIATE_TEST_SUITE_P(Removals, ArgvRemoveTest, ::testing::ValuesIn(sRemoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Even an Argv that owns its array must not free a string it drops; the Vector's destructor frees
// it later.
TEST(ArgvTest, RemovalNeverFreesTheStrings) {
  Vector v({"prog", "-x", "y"});
  Argv argv(v.array, true);
  ASSERT_TRUE(argv.removeArg("-x"));
  // The removed string is still the test's own and still readable.
  EXPECT_STREQ(v.strings[1], "-x");
  EXPECT_EQ(contents(argv.argv(), 3), (std::vector<std::string>{"prog", "y", "<null>"}));
}

struct FindCase {
  const char* name;
  std::vector<const char*> words;
  const char* arg;
  int expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

// LowerOfTwo has "a" at 1 and 3 and must give 1. The comparison is exact, with case and full
// length, and an empty string is an element like any other. Without a match the result is -1.
const FindCase sFindCases[] = {
    {"First", {"prog", "-v", "x"}, "prog", 0},
    {"Last", {"prog", "-v", "x"}, "x", 2},
    {"LowerOfTwo", {"prog", "a", "b", "a"}, "a", 1},
    {"Missing", {"prog", "a"}, "b", -1},
    {"CaseMatters", {"prog", "Tag"}, "tag", -1},
    {"PrefixIsNotEqual", {"prog", "--tag"}, "--ta", -1},
    {"EmptyString", {"prog", "", "x"}, "", 1},
    {"EmptyVector", {}, "prog", -1},
};

class ArgvFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(ArgvFindTest, FindsTheFirstEqualElement) {
  Vector v(GetParam().words);
  Argv argv(v.array, true);
  EXPECT_EQ(argv.findArg(GetParam().arg), GetParam().expected);
}

// Uses the search table again: the index expected there says which element must vanish. For "prog
// a b a" and "a" that leaves "prog b a"; for -1 nothing may change.
TEST_P(ArgvFindTest, RemoveByTextTakesOnlyThatElement) {
  const FindCase& c = GetParam();
  Vector v(c.words);
  Argv argv(v.array, true);
  const int before = argv.argc();
  // Taken before the removal, which shifts the array in place.
  std::vector<std::string> expected = contents(v.array, before);
  if (c.expected >= 0) expected.erase(expected.begin() + c.expected);
  EXPECT_EQ(argv.removeArg(c.arg), c.expected >= 0);
  EXPECT_EQ(argv.argc(), c.expected >= 0 ? before - 1 : before);
  EXPECT_EQ(contents(argv.argv(), argv.argc()), expected);
}

INSTANTIATE_TEST_SUITE_P(Searches, ArgvFindTest, ::testing::ValuesIn(sFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The array holds two words but the count given is 1, so the second must be neither found nor
// removed.
TEST(ArgvTest, FindLooksOnlyWithinTheCount) {
  Vector v({"prog", "beyond"});
  Argv argv(1, v.array, true);
  EXPECT_EQ(argv.findArg("beyond"), -1);
  EXPECT_FALSE(argv.removeArg("beyond"));
  EXPECT_EQ(argv.argc(), 1);
}

// The copy has exactly as many slots as there are arguments and no null at the end, so the loops
// run to the known 4 and copy[4] must not be read.
TEST(ArgvTest, DuplicateCopiesEveryStringWithoutTerminator) {
  Vector v({"prog", "--tag", "", "x"});
  Argv argv(v.array, false);
  char** copy = argv.duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, v.array);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(copy[i], v.array[i]);
    EXPECT_STREQ(copy[i], v.array[i]);
  }
  // The copy is independent of the original strings.
  v.strings[1][2] = 'X';
  EXPECT_STREQ(copy[1], "--tag");
  // The caller owns both levels of the copy: each string first, then the array that holds the
  // pointers.
  for (int i = 0; i < 4; ++i) std::free(copy[i]);
  std::free(copy);
  std::free(v.array);
}

TEST(ArgvTest, DuplicateOfACountWithinTheArrayCopiesOnlyThatMany) {
  Vector v({"a", "b", "c"});
  char** copy = Argv::duplicateArgs(2, v.array);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[0], "a");
  EXPECT_STREQ(copy[1], "b");
  // An owning Argv built on the copy releases the array; the strings stay the test's.
  char* first = copy[0];
  // Both pointers are saved beforehand because the array is gone once the owning Argv leaves its
  // scope.
  char* second = copy[1];
  {
    Argv owner(2, copy, true);
    EXPECT_EQ(owner.findArg("b"), 1);
  }
  std::free(first);
  std::free(second);
  std::free(v.array);
}

// Whatever malloc gives for zero entries (null or an empty block), it is the caller's to
// free, and nothing of the source is copied or touched; the sanitizer build catches a
// stray read or a leak here.
TEST(ArgvTest, DuplicateOfNothingIsFreeable) {
  char** copy = Argv::duplicateArgs(0, nullptr);
  std::free(copy);
  Vector v({"prog"});
  char* const first = v.array[0];
  copy = Argv::duplicateArgs(0, v.array);
  EXPECT_EQ(v.array[0], first);
  EXPECT_STREQ(v.array[0], "prog");
  std::free(copy);
  std::free(v.array);
}

// Crosses the four forms of set() with an owned or borrowed old array. Forms without a flag keep
// the present ownership; forms with one take it from the argument.
struct SetCase {
  const char* name;
  bool ownsBefore;
  int variant;  // 0 set(argc, argv), 1 set(argc, argv, owns), 2 set(argv), 3 set(argv, owns)
  bool ownsArgument;
  bool ownsAfter;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase sSetCases[] = {
    {"CountKeepsOwned", true, 0, false, true},
    {"CountKeepsBorrowed", false, 0, false, false},
    {"CountOwnedToBorrowed", true, 1, false, false},
    {"CountBorrowedToOwned", false, 1, true, true},
    {"TerminatedKeepsOwned", true, 2, false, true},
    {"TerminatedKeepsBorrowed", false, 2, false, false},
    {"TerminatedOwnedToBorrowed", true, 3, false, false},
    {"TerminatedBorrowedToOwned", false, 3, true, true},
};

class ArgvSetTest : public ::testing::TestWithParam<SetCase> {};

// Whether an array was released or kept is what the sanitizer build checks: an owned
// array that is not freed leaks, a borrowed one that is freed is a double free.
TEST_P(ArgvSetTest, ReleasesTheOldArrayOnlyWhenOwned) {
  const SetCase& c = GetParam();
  Vector oldVector({"old", "vector"});
  Vector newVector({"prog", "new", "three"});
  {
    // The inner scope ends the Argv before the frees below, so its destructor has then released
    // the new array if it owned it.
    Argv argv(oldVector.array, c.ownsBefore);
    switch (c.variant) {
      case 0:
        argv.set(2, newVector.array);
        break;
      case 1:
        argv.set(2, newVector.array, c.ownsArgument);
        break;
      case 2:
        argv.set(newVector.array);
        break;
      case 3:
        argv.set(newVector.array, c.ownsArgument);
        break;
    }
    EXPECT_EQ(argv.argv(), newVector.array);
    // The new vector has three words. The first two forms pass a count of 2, the others count up
    // to the null and get 3.
    EXPECT_EQ(argv.argc(), c.variant < 2 ? 2 : 3);
    EXPECT_EQ(argv.findArg("new"), 1);
    // Owned or not, the strings are still the test's to free.
  }
  // An array that was owned has been released by set(), so the test frees only a borrowed one; the
  // same holds for the new array and the Argv's destructor.
  if (!c.ownsBefore) std::free(oldVector.array);
  if (!c.ownsAfter) std::free(newVector.array);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ArgvSetTest, ::testing::ValuesIn(sSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The array and strings live on the stack, where a free would be an error, so destroying a
// borrowing Argv must leave them alone.
TEST(ArgvTest, BorrowedArrayOutlivesTheArgv) {
  char a[] = "prog";
  char b[] = "x";
  char* array[] = {a, b, nullptr};
  { Argv argv(2, array, false); }
  EXPECT_EQ(array[0], a);
  EXPECT_STREQ(array[1], "x");
}

#ifndef NDEBUG
using ArgvDeathTest = ::testing::Test;

// EXPECT_DEATH runs its statement in a child process, so the Argv here keeps its one element
// throughout. The calls cover a range past the end (0 + 2 > 1), a negative index and a negative
// count.
TEST_F(ArgvDeathTest, RemovingBeyondTheCountIsAProgrammingError) {
  char a[] = "a";
  char* array[] = {a, nullptr};
  Argv argv(1, array, false);
  EXPECT_DEATH(argv.removeArg(0, 2), "removeArg out of bounds");
  EXPECT_DEATH(argv.removeArg(-1, 1), "removeArg out of bounds");
  EXPECT_DEATH(argv.removeArg(1, -1), "removeArg out of bounds");
}

// Replacing releases the owned array first, so passing that same array would leave the Argv
// pointing at freed memory. The flag passed along makes no difference.
TEST_F(ArgvDeathTest, GivingAnArgvItsOwnArrayIsAProgrammingError) {
  Vector v({"prog"});
  Argv argv(v.array, true);
  EXPECT_DEATH(argv.set(v.array), "must not be given the array it owns");
  EXPECT_DEATH(argv.set(1, v.array, false), "must not be given the array it owns");
}
#endif

TEST(ArgvTest, BorrowedArrayMayBeGivenAgain) {
  Vector v({"prog", "x"});
  Argv argv(v.array, false);
  argv.set(1, v.array);
  EXPECT_EQ(argv.argc(), 1);
  // From here on the Argv owns the array and releases it at the end, which is why this test has no
  // free of its own. The count goes from 1 back to 2 because this form counts up to the null.
  argv.set(v.array, true);
  EXPECT_EQ(argv.argc(), 2);
}

}  // namespace
}  // namespace Orvane::CommandLine
