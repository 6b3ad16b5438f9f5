/*
 * Drives a tag space through its public calls and compares the tag lists, the text dump and the
 * recorded log lines with exact expected values. The success tests use a fixture that brings its
 * own space and listener, while the failures sit in a table whose rows are run one by one against
 * a new world. Tests link into groups, groups into families, and shortcuts may hold tags of any
 * kind, even ones that are not registered yet. Much of what is checked is order: of entries in the
 * table, of constituents under a parent, and of flattened tests. Log checks that follow some setup
 * take a mark first and look only at the lines after it.
 */
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/UnknownNodeException.h>

#include "SpaceWorld.h"

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

namespace Orvane::TagSpace {
namespace {

using TestSupport::SpaceWorld;
using TestSupport::Tags;
using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so each one starts with an empty space and
// an empty log. Inheriting from the world lets the tests use space, listener, add and mark without
// a prefix.
class SpaceTest : public ::testing::Test, public SpaceWorld {};

TEST_F(SpaceTest, NewSpaceKnowsNothing) {
  // The empty tag and the selection's own tag are asked about too. The latter becomes a defined
  // shortcut only through a selection, so here it has to be as unknown as the others.
  for (const char* tag : {"test1A", "group1", "", "__selected__"}) {
    EXPECT_FALSE(space.isDefined(tag));
    EXPECT_FALSE(space.isTest(tag));
    EXPECT_FALSE(space.isGroup(tag));
    EXPECT_FALSE(space.isFamily(tag));
    EXPECT_FALSE(space.isShortcut(tag));
  }
  for (Node::Type type : {Node::UNKNOWN, Node::TEST, Node::GROUP, Node::FAMILY, Node::SHORTCUT})
    EXPECT_TRUE(space.getTypedTags(type).empty());
  EXPECT_EQ(space.dump(), "");
  EXPECT_FALSE(space.hasSelection());
}

TEST(SpaceLifeTest, DestructionIsReported) {
  TestSupport::RecordingListener listener;
  // Held by pointer so that the space can be destroyed inside the test while the listener,
  // declared before it, is still there to receive the message.
  auto space = std::make_unique<Space>();
  space->addListener(&listener);
  // Puts a line into the log beforehand, so back() has an element to read even if the destructor
  // were to report nothing; the comparison would then fail cleanly.
  space->addShortcut("s");
  space.reset();
  EXPECT_EQ(listener.lines().back(), "[DEBUG] cleaning up tag space");
}

TEST_F(SpaceTest, OneTestDefinesItsGroupAndFamily) {
  add("test1A", "group1", "family1");
  // One registration makes three entries but logs a single line: the group and the family come
  // into being silently.
  EXPECT_EQ(listener.lines(), Lines{"[DEBUG] Adding test \"test1A\" to the tag space."});
  EXPECT_TRUE(space.isTest("test1A"));
  EXPECT_TRUE(space.isGroup("group1"));
  EXPECT_TRUE(space.isFamily("family1"));
  EXPECT_FALSE(space.isGroup("test1A") || space.isFamily("test1A") || space.isShortcut("test1A"));
  EXPECT_FALSE(space.isTest("group1") || space.isFamily("group1") || space.isShortcut("group1"));
  EXPECT_FALSE(space.isTest("family1") || space.isGroup("family1") || space.isShortcut("family1"));
  EXPECT_EQ(space.getConstituents("group1"), Tags{"test1A"});
  // A family lists its groups, not their tests; reaching test1A from family1 takes two steps.
  EXPECT_EQ(space.getConstituents("family1"), Tags{"group1"});
}

// A tag may hold any byte; the space keeps them, and its messages show control
// characters escaped so that a tag cannot drive the terminal that shows them.
TEST_F(SpaceTest, MessagesShowControlCharactersOfTagsEscaped) {
  // A hex escape in a literal takes in as many hex digits as follow, so it ends here only because
  // ']' and the closing quote are not hex digits.
  const std::string odd = "t\x1b]0;x\x07";
  space.addShortcut(odd);
  EXPECT_THROW(space.addShortcut(odd), DuplicateNodeException);
  // The doubled backslashes mean that the log holds a visible backslash, an x and two digits in
  // place of the control byte.
  EXPECT_EQ(listener.lines(),
            (Lines{"[DEBUG] Adding shortcut \"t\\x1b]0;x\\x07\" to the tag space.",
                   "[ERROR] The shortcut \"t\\x1b]0;x\\x07\" cannot be added because that tag is "
                   "already defined."}));
  EXPECT_TRUE(space.isShortcut(odd));
  // The newline shows up in the message as a backslash and an n, not in hex form, while the
  // constituent list below gives back the raw byte.
  space.addToShortcut(odd, odd + "\n");
  EXPECT_EQ(listener.lines().back(),
            "[DEBUG] Adding \"t\\x1b]0;x\\x07\\n\" to shortcut \"t\\x1b]0;x\\x07\".");
  EXPECT_EQ(space.getConstituents(odd), (Tags{odd + "\n"}));
  // A C1 control in UTF-8 (U+009B, CSI) is escaped in a registration's message too.
  add("t\xc2\x9b", "g", "f");
  EXPECT_EQ(listener.lines().back(), "[DEBUG] Adding test \"t\\xc2\\x9b\" to the tag space.");
  EXPECT_THROW(space.removeShortcut("a\x01z"), InvalidNodeException);
  EXPECT_EQ(listener.lines().back(), "[ERROR] Can't remove shortcut \"a\\x01z because no such tag exists.");
}

TEST_F(SpaceTest, RemovingTheOnlyTestTakesGroupAndFamilyAlongSilently) {
  add("test1A", "group1", "family1");
  // Leaves the registration's own debug line out of the comparison, so only what the removal logs
  // would count.
  const auto before = mark();
  // The removal climbs: group1 loses its last test and goes, which leaves family1 without a group,
  // so it goes as well.
  space.removeTest("test1A");
  EXPECT_TRUE(linesSince(before).empty());
  EXPECT_FALSE(space.isDefined("test1A"));
  EXPECT_FALSE(space.isDefined("group1"));
  EXPECT_FALSE(space.isDefined("family1"));
  EXPECT_EQ(space.dump(), "");
}

TEST_F(SpaceTest, ThreeTestsFlattenInRegistrationOrder) {
  add("test1A", "group1", "family1");
  add("test1B", "group1", "family1");
  add("test2C", "group2", "family1");
  EXPECT_EQ(space.getConstituents("group1"), (Tags{"test1A", "test1B"}));
  EXPECT_EQ(space.getConstituents("family1"), (Tags{"group1", "group2"}));
  EXPECT_EQ(space.flatten("family1"), (Tags{"test1A", "test1B", "test2C"}));
  // Entries appear in the order they were made, not sorted by type. The first add makes test,
  // group and family; the second makes only test1B, since group1 and family1 exist; the third
  // makes test2C and then group2.
  EXPECT_EQ(space.dump(),
            "test1A [test]\n"
            "group1 [group]: test1A test1B\n"
            "family1 [family]: group1 group2\n"
            "test1B [test]\n"
            "test2C [test]\n"
            "group2 [group]: test2C\n");
}

TEST_F(SpaceTest, AGroupCanBelongToSeveralFamilies) {
  add("a", "g", "f1");
  add("b", "g", "f2");
  EXPECT_EQ(space.getConstituents("f1"), Tags{"g"});
  EXPECT_EQ(space.getConstituents("f2"), Tags{"g"});
  // Test b was registered with f2 but is found under f1 as well: a family reaches its tests only
  // through the group, and both families hold the same g.
  EXPECT_EQ(space.flatten("f1"), (Tags{"a", "b"}));
  EXPECT_EQ(space.flatten("f2"), (Tags{"a", "b"}));
  // Group g still has b, so it stays in both families. Only the removal of b empties it and takes
  // f1 and f2 along.
  space.removeTest("a");
  EXPECT_TRUE(space.isFamily("f1")) << "the family still holds the group";
  space.removeTest("b");
  EXPECT_EQ(space.dump(), "");
}

TEST_F(SpaceTest, FlattenIsBreadthFirst) {
  add("test1A", "group1", "family1");
  add("test1B", "group1", "family1");
  add("test2C", "group2", "family1");
  // The group is listed first, yet test2C comes out first: it lies one step from the shortcut,
  // while test1A and test1B are two steps away.
  space.addShortcut("s", Tags{"group1", "test2C"});
  EXPECT_EQ(space.flatten("s"), (Tags{"test2C", "test1A", "test1B"}));
}

TEST_F(SpaceTest, FlattenListsEachTestOnceAndEndsOnCycles) {
  add("a", "g", "f");
  add("b", "g", "f");
  add("c", "h", "f");
  // The shortcut lists itself, which must not be walked again. Then b is a direct hit, and g adds
  // only a because b has already been listed.
  space.addShortcut("self", Tags{"self", "b", "g"});
  EXPECT_EQ(space.flatten("self"), (Tags{"b", "a"}));
  space.addShortcut("s1", Tags{"c"});
  space.addShortcut("s2", Tags{"s1", "f", "a"});
  // Closes the cycle between s1 and s2. From s1 the walk meets c, then s2, whose direct test a
  // comes before b, which is found only through f and g. From s2 the direct a is first, then c
  // through s1, then b.
  space.addToShortcut("s1", "s2");
  EXPECT_EQ(space.flatten("s1"), (Tags{"c", "a", "b"}));
  EXPECT_EQ(space.flatten("s2"), (Tags{"a", "c", "b"}));
  // A test flattens to itself, without the need for any constituents.
  EXPECT_EQ(space.flatten("a"), Tags{"a"});
  EXPECT_EQ(space.flatten("f"), (Tags{"a", "b", "c"}));
}

TEST_F(SpaceTest, FlattenOfAGroupInTwoFamiliesThroughAShortcutListsItOnce) {
  add("a", "g", "f1");
  add("b", "g", "f2");
  // Both families lead to g, whose tests must not be repeated. The direct a comes first although
  // it is listed last, and b follows from the group.
  space.addShortcut("both", Tags{"f1", "f2", "a"});
  EXPECT_EQ(space.flatten("both"), (Tags{"a", "b"}));
}

TEST_F(SpaceTest, TableKeepsEntryOrderAndPlaceholdersKeepTheirPlace) {
  // Neither tag exists yet, so both enter the table as unknown entries right behind s, and keep
  // these places when they get their real type.
  space.addShortcut("s", Tags{"later", "g2"});
  add("first", "g1", "f1");
  add("later", "g2", "f1");
  // The list of s reads as at the start, but only after two moves: giving "later" its type puts it
  // last, making "g2 later", and giving g2 its type then puts that last, making "later g2" again.
  EXPECT_EQ(space.dump(),
            "s [shortcut]: later g2\n"
            "later [test]\n"
            "g2 [group]: later\n"
            "first [test]\n"
            "g1 [group]: first\n"
            "f1 [family]: g1 g2\n");
  EXPECT_EQ(space.getTypedTags(Node::TEST), (Tags{"later", "first"}));
  EXPECT_EQ(space.getTypedTags(Node::GROUP), (Tags{"g2", "g1"}));
  EXPECT_EQ(space.getTypedTags(Node::FAMILY), Tags{"f1"});
  EXPECT_EQ(space.getTypedTags(Node::SHORTCUT), Tags{"s"});
}

TEST_F(SpaceTest, PlaceholderBecomesATestAtTheEndOfItsShortcuts) {
  add("a", "g", "f");
  space.addShortcut("s", Tags{"x", "a"});
  const auto before = mark();
  add("x", "g", "f");
  // Filling a tag that is already known by name logs this line instead of the usual one about
  // adding a test.
  EXPECT_EQ(linesSince(before), Lines{"[DEBUG] Instantiating tag \"x\" as a test."});
  // Started as "x a". Gaining a type moves x behind the other constituents, although its place in
  // the table does not change.
  EXPECT_EQ(space.getConstituents("s"), (Tags{"a", "x"}));
  EXPECT_EQ(space.getConstituents("g"), (Tags{"a", "x"}));
  EXPECT_TRUE(space.getTypedTags(Node::UNKNOWN).empty());
}

TEST_F(SpaceTest, TypedTagsListPlaceholdersAndLeaveOutTheSelection) {
  // Selecting tags that nobody has registered creates unknown entries for them, listed below ahead
  // of u3, which came later.
  space.select(Tags{"u1", "u2"});
  space.addShortcut("s", Tags{"u3"});
  EXPECT_EQ(space.getTypedTags(Node::UNKNOWN), (Tags{"u1", "u2", "u3"}));
  // The selection is stored as a shortcut, as the next two checks show, but the typed listing
  // leaves it out.
  EXPECT_EQ(space.getTypedTags(Node::SHORTCUT), Tags{"s"});
  EXPECT_TRUE(space.isShortcut(Space::sSelectedTag));
  EXPECT_NE(space.dump().find("__selected__ [shortcut]: u1 u2\n"), std::string::npos);
}

TEST_F(SpaceTest, RemovalReachesShortcutsThroughEveryLevel) {
  add("a", "g", "f");
  add("b", "h", "f");
  space.addShortcut("s", Tags{"a", "g", "f", "b"});
  space.removeTest("a");
  // Group g was emptied and disappears from the shortcut together with a, while f stays because it
  // still holds h.
  EXPECT_EQ(space.getConstituents("s"), (Tags{"f", "b"}));
  space.removeTest("b");
  EXPECT_TRUE(space.getConstituents("s").empty());
  // A shortcut outlives its last constituent, unlike a group or a family, which is removed when it
  // becomes empty.
  EXPECT_EQ(space.dump(), "s [shortcut]:\n");
}

TEST_F(SpaceTest, LongGroupsKeepOrderThroughRemovals) {
  const int count = 3000;
  for (int i = 0; i < count; ++i) add("t" + std::to_string(i), "g", "f");
  Tags expected;
  for (int i = 0; i < count; ++i) {
    // Every third test is removed right after it was added. For t0 this takes g and f away too, so
    // t1 has to create them again; later removals, such as t3, leave t1 and t2 in order. In the
    // end 2000 of the 3000 remain.
    if (i % 3 == 0)
      space.removeTest("t" + std::to_string(i));
    else
      expected.push_back("t" + std::to_string(i));
  }
  EXPECT_EQ(space.getConstituents("g"), expected);
  EXPECT_EQ(space.flatten("f"), expected);
  // Removes from the front of the group, where the loop above took from its end. The last removal
  // must also take the group and the family.
  for (const std::string& tag : expected) space.removeTest(tag);
  EXPECT_EQ(space.dump(), "");
}

// ---- failures: message, exception and the state afterwards ------------------

enum class Thrown { DUPLICATE, INVALID, UNKNOWN };

// One row of the failure table: the state to start from, the call that must throw, and what has to
// be seen afterwards. Setup and action are plain function pointers, so the lambdas in the table
// cannot capture anything and work only on the world passed in.
struct FailureCase {
  const char* name;
  void (*setup)(SpaceWorld&);
  void (*action)(SpaceWorld&);
  Thrown thrown;
  // The tag the exception must name, which need not be the one passed to the call: adding "t" with
  // the group "a" blames "a", and flattening "s" blames "h", the first unknown tag it lists.
  const char* tag;
  // Only lines of error severity are compared, in full and in order. An empty list demands that
  // the call throws without logging an error, as the lookups do.
  std::vector<std::string> errors;
  const char* dumpAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name with a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

void registerOne(SpaceWorld& w) { w.add("a", "g", "f"); }
// Builds on the single test and adds a shortcut to two unregistered tags, so rows can run into
// unknown entries as well as a taken shortcut tag.
void withShortcut(SpaceWorld& w) {
  registerOne(w);
  w.space.addShortcut("s", Tags{"h", "u"});
}

const char* const sOneDump = "a [test]\ng [group]: a\nf [family]: g\n";
const char* const sShortcutDump =
    "a [test]\ng [group]: a\nf [family]: g\ns [shortcut]: h u\nh [unknown]\nu [unknown]\n";

// What remains depends on how far the call got. A bad test tag, or an empty group or family,
// changes nothing. A clash on the group or family tag comes after the test was entered, so "t
// [test]" stays at the end, linked to no group, and a group newly made for it is gone. If that
// group was made from an unknown entry, the entry goes too: the shortcut's "h u" shrinks to "u".
const FailureCase sFailureCases[] = {
    {"EmptyGroup",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "", "f"); },
     Thrown::INVALID,
     "t",
     {"[ERROR] The test \"t\" cannot be added because it has no group."},
     sOneDump},
    {"EmptyFamily",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "g", ""); },
     Thrown::INVALID,
     "t",
     {"[ERROR] The test \"t\" cannot be added because it has no family."},
     sOneDump},
    {"TestTagTwice",
     registerOne,
     [](SpaceWorld& w) { w.add("a", "g2", "f2"); },
     Thrown::DUPLICATE,
     "a",
     {"[ERROR] The test \"a\" cannot be added because that tag is already defined."},
     sOneDump},
    {"TestTagHeldByGroup",
     registerOne,
     [](SpaceWorld& w) { w.add("g", "g2", "f2"); },
     Thrown::DUPLICATE,
     "g",
     {"[ERROR] The test \"g\" cannot be added because that tag is already defined."},
     sOneDump},
    {"TestTagHeldByShortcut",
     withShortcut,
     [](SpaceWorld& w) { w.add("s", "g", "f"); },
     Thrown::DUPLICATE,
     "s",
     {"[ERROR] The test \"s\" cannot be added because that tag is already defined."},
     sShortcutDump},
    {"GroupTagHeldByTest",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "a", "f"); },
     Thrown::DUPLICATE,
     "a",
     {"[ERROR] The group \"a\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\nt [test]\n"},
    {"GroupTagHeldByFamily",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "f", "f"); },
     Thrown::DUPLICATE,
     "f",
     {"[ERROR] The group \"f\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\nt [test]\n"},
    {"GroupTagHeldByShortcut",
     withShortcut,
     [](SpaceWorld& w) { w.add("t", "s", "f"); },
     Thrown::DUPLICATE,
     "s",
     {"[ERROR] The group \"s\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\ns [shortcut]: h u\nh [unknown]\nu [unknown]\n"
     "t [test]\n"},
    {"FamilyTagHeldByTest",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "n", "a"); },
     Thrown::DUPLICATE,
     "a",
     {"[ERROR] The family \"a\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\nt [test]\n"},
    {"FamilyTagEqualsNewGroupTag",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "n", "n"); },
     Thrown::DUPLICATE,
     "n",
     {"[ERROR] The family \"n\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\nt [test]\n"},
    {"FamilyTagEqualsExistingGroupTag",
     registerOne,
     [](SpaceWorld& w) { w.add("t", "g", "g"); },
     Thrown::DUPLICATE,
     "g",
     {"[ERROR] The family \"g\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\nt [test]\n"},
    {"GroupMadeFromPlaceholderIsRemovedAgain",
     withShortcut,
     [](SpaceWorld& w) { w.add("t", "h", "s"); },
     Thrown::DUPLICATE,
     "s",
     {"[ERROR] The family \"s\" for the test \"t\" cannot be added because that tag is already "
      "defined."},
     "a [test]\ng [group]: a\nf [family]: g\ns [shortcut]: u\nu [unknown]\nt [test]\n"},
    {"RemoveTestOfAGroup",
     registerOne,
     [](SpaceWorld& w) { w.space.removeTest("g"); },
     Thrown::INVALID,
     "g",
     {"[ERROR] Can't remove test \"g\" because that tag does not refer to a test."},
     sOneDump},
    {"RemoveTestOfAbsentTag",
     registerOne,
     [](SpaceWorld& w) { w.space.removeTest("zz"); },
     Thrown::INVALID,
     "zz",
     {"[ERROR] Can't remove test \"zz\" because that tag does not refer to a test."},
     sOneDump},
    {"RemoveTestOfPlaceholder",
     withShortcut,
     [](SpaceWorld& w) { w.space.removeTest("u"); },
     Thrown::INVALID,
     "u",
     {"[ERROR] Can't remove test \"u\" because that tag does not refer to a test."},
     sShortcutDump},
    {"ConstituentsOfTest",
     registerOne,
     [](SpaceWorld& w) { w.space.getConstituents("a"); },
     Thrown::INVALID,
     "a",
     {},
     sOneDump},
    {"ConstituentsOfAbsentTag",
     registerOne,
     [](SpaceWorld& w) { w.space.getConstituents("zz"); },
     Thrown::INVALID,
     "zz",
     {},
     sOneDump},
    {"ConstituentsOfPlaceholder",
     withShortcut,
     [](SpaceWorld& w) { w.space.getConstituents("u"); },
     Thrown::UNKNOWN,
     "u",
     {},
     sShortcutDump},
    {"FlattenAbsentTag",
     registerOne,
     [](SpaceWorld& w) { w.space.flatten("zz"); },
     Thrown::UNKNOWN,
     "zz",
     {},
     sOneDump},
    {"FlattenPlaceholder",
     withShortcut,
     [](SpaceWorld& w) { w.space.flatten("u"); },
     Thrown::UNKNOWN,
     "u",
     {},
     sShortcutDump},
    {"FlattenShortcutThatListsAPlaceholder",
     withShortcut,
     [](SpaceWorld& w) { w.space.flatten("s"); },
     Thrown::UNKNOWN,
     "h",
     {},
     sShortcutDump},
};

class SpaceFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Runs one row: setup, mark, action, then the checks on exception, log and dump. The handlers only
// collect the text and the error count, so the comparisons that follow are shared by the three
// exception types.
TEST_P(SpaceFailureTest, ReportsThrowsAndLeavesTheStateItShould) {
  const FailureCase& c = GetParam();
  SpaceWorld world;
  c.setup(world);
  // Taken after the setup, so that its lines are not counted against the action.
  const auto before = world.mark();
  std::string what;
  std::string unknownTag;
  std::size_t errorsAtThrow = 0;
  try {
    c.action(world);
    // Ends the test at once, since the checks below would have no exception text to compare.
    FAIL() << "nothing was thrown";
  } catch (const DuplicateNodeException& e) {
    EXPECT_EQ(c.thrown, Thrown::DUPLICATE);
    what = e.what();
    errorsAtThrow = world.errorsSince(before).size();
  } catch (const InvalidNodeException& e) {
    EXPECT_EQ(c.thrown, Thrown::INVALID);
    what = e.what();
    errorsAtThrow = world.errorsSince(before).size();
  } catch (const UnknownNodeException& e) {
    EXPECT_EQ(c.thrown, Thrown::UNKNOWN);
    what = e.what();
    unknownTag = e.getTag();
    errorsAtThrow = world.errorsSince(before).size();
  }
  const char* prefix = c.thrown == Thrown::DUPLICATE ? "Duplicate tag: "
                       : c.thrown == Thrown::INVALID ? "Invalid tag: "
                                                     : "Unknown tag: ";
  // The tag is wrapped in a string because two character pointers cannot be added. For
  // TestTagTwice the result is "Duplicate tag: a".
  EXPECT_EQ(what, prefix + std::string(c.tag));
  // Only the handler for unknown tags fills unknownTag; for the other kinds it is still empty and
  // must not be compared.
  if (c.thrown == Thrown::UNKNOWN) {
    EXPECT_EQ(unknownTag, c.tag);
  }
  EXPECT_EQ(world.errorsSince(before), c.errors);
  EXPECT_EQ(errorsAtThrow, c.errors.size()) << "the message goes out before the throw";
  EXPECT_EQ(world.space.dump(), c.dumpAfter);
}

// The row name becomes the end of the test's name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SpaceFailureTest, ::testing::ValuesIn(sFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TagSpace
