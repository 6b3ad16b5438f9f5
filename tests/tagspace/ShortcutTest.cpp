/*
 * Checks shortcuts and the selection through the public interface of a tag space, comparing its
 * state and the messages it sends. SpaceWorld supplies the space, a listener on it, add() to
 * define a test with its group and family, and mark() with linesSince() to cut out the messages of
 * one step. The selection is itself a shortcut under a reserved tag, so its tests build on the
 * same rules: undefined tags become placeholders, and a definition that replaces one moves to the
 * end. Shortcut calls throw on bad input, while the select and deselect calls tested here report
 * the exception as a message instead.
 */
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/UnknownNodeException.h>

#include "SpaceWorld.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace Orvane::TagSpace {
namespace {

using TestSupport::SpaceWorld;
using TestSupport::Tags;
using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so every test starts with its own space and
// message list.
class ShortcutTest : public ::testing::Test, public SpaceWorld {};

// The tag "u" is undefined and gets a placeholder first, which explains its extra line. The second
// "a" is reported like the first, although the shortcut lists it once.
TEST_F(ShortcutTest, DefiningAndFillingAShortcutIsReportedStepByStep) {
  add("a", "g", "f");
  const auto before = mark();
  space.addShortcut("s", Tags{"a", "u", "a"});
  EXPECT_EQ(linesSince(before), (Lines{
                                    "[DEBUG] Adding shortcut \"s\" to the tag space.",
                                    "[DEBUG] Adding \"a\" to shortcut \"s\".",
                                    "[DEBUG] Adding undefined node \"u\" to the tag space.",
                                    "[DEBUG] Adding \"u\" to shortcut \"s\".",
                                    "[DEBUG] Adding \"a\" to shortcut \"s\".",
                                }));
  EXPECT_EQ(space.getConstituents("s"), (Tags{"a", "u"}));
  EXPECT_TRUE(space.isDefined("u"));
  // A placeholder counts as defined but belongs to none of the four real kinds.
  EXPECT_FALSE(space.isTest("u") || space.isGroup("u") || space.isFamily("u") ||
               space.isShortcut("u"));
}

// Flattening must end despite the cycle: the shortcut lists s and a, and the result holds just the
// test a.
TEST_F(ShortcutTest, AShortcutMayListItselfAndStillFlattens) {
  add("a", "g", "f");
  space.addShortcut("s");
  space.addToShortcut("s", "s");
  space.addToShortcut("s", "a");
  EXPECT_EQ(space.getConstituents("s"), (Tags{"s", "a"}));
  EXPECT_EQ(space.flatten("s"), Tags{"a"});
  // Removal must also cope with the shortcut being its own parent and child; the dump shows that
  // no trace of it remains.
  space.removeShortcut("s");
  EXPECT_FALSE(space.isDefined("s"));
  EXPECT_EQ(space.dump(), "a [test]\ng [group]: a\nf [family]: g\n");
}

// Shortcut "a" has a parent, b, and two children that c lists too. Removing it closes the gap in
// b, from x, a, y to x, y, and leaves the lists of c and g as they were.
TEST_F(ShortcutTest, RemovedShortcutLeavesItsParentsAndItsChildrenKeepTheirOthers) {
  add("t", "g", "f");
  space.addShortcut("a", Tags{"t", "u"});
  space.addShortcut("b", Tags{"x", "a", "y"});
  space.addShortcut("c", Tags{"u", "t"});
  const auto before = mark();
  space.removeShortcut("a");
  EXPECT_TRUE(linesSince(before).empty());
  EXPECT_EQ(space.getConstituents("b"), (Tags{"x", "y"}));
  EXPECT_EQ(space.getConstituents("c"), (Tags{"u", "t"}));
  EXPECT_EQ(space.getConstituents("g"), Tags{"t"});
  // A placeholder outlives the shortcut that listed it.
  EXPECT_TRUE(space.isDefined("u"));
  // Removing a test, by contrast, takes it out of the remaining shortcut as well, so c shrinks
  // from u, t to u.
  space.removeTest("t");
  EXPECT_EQ(space.getConstituents("c"), Tags{"u"});
}

// The outer shortcut first lists inner, x. Defining inner swaps its placeholder for a real node at
// the end, giving x, inner, and no message is sent.
TEST_F(ShortcutTest, ShortcutReplacingAPlaceholderIsSilentAndComesLast) {
  space.addShortcut("outer", Tags{"inner", "x"});
  const auto before = mark();
  space.addShortcut("inner");
  EXPECT_TRUE(linesSince(before).empty());
  EXPECT_TRUE(space.isShortcut("inner"));
  EXPECT_EQ(space.getConstituents("outer"), (Tags{"x", "inner"}));
}

// The list is worked through one tag at a time without rollback: a is removed, u throws, and b is
// not reached, so b and c remain.
TEST_F(ShortcutTest, RemovingAListStopsAtTheFirstUndefinedTag) {
  space.addShortcut("s", Tags{"a", "b", "c"});
  const auto before = mark();
  try {
    space.removeFromShortcut("s", Tags{"a", "u", "b"});
    // Without this line a call that fails to throw would skip the catch block and the message
    // check inside it.
    FAIL() << "nothing was thrown";
  } catch (const InvalidNodeException& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid tag: u");
  }
  EXPECT_EQ(linesSince(before), (Lines{
                                    "[DEBUG] Removed \"a\" from shortcut \"s\".",
                                    "[ERROR] Can't remove from shortcut \"s\" because \"u\" is "
                                    "not defined.",
                                }));
  EXPECT_EQ(space.getConstituents("s"), (Tags{"b", "c"}));
}

// The tag "t" is defined, as an empty shortcut, but not listed in s. The usual removal message
// still appears, so that line is no proof that the list changed.
TEST_F(ShortcutTest, RemovingADefinedTagThatIsNotListedIsNoError) {
  space.addShortcut("s", Tags{"a"});
  space.addShortcut("t");
  const auto before = mark();
  space.removeFromShortcut("s", "t");
  EXPECT_EQ(linesSince(before), Lines{"[DEBUG] Removed \"t\" from shortcut \"s\"."});
  EXPECT_EQ(space.getConstituents("s"), Tags{"a"});
}

// One failing call with its expected outcome. The action is a plain function pointer, so the
// lambdas in the table cannot capture and must use the space they are given. The duplicate flag
// selects the expected exception type, tag is the tag that exception names, and error is the
// message text without its severity label.
struct ShortcutFailureCase {
  const char* name;
  void (*action)(Space&);
  bool duplicate;
  const char* tag;
  const char* error;
};

// Shows the case name in failure output instead of the raw bytes of the struct.
void PrintTo(const ShortcutFailureCase& c, std::ostream* os) { *os << c.name; }

// The space holds test t (group g, family f), shortcut s listing u, and placeholder u.
const ShortcutFailureCase sShortcutFailures[] = {
    {"AddShortcutTwice", [](Space& s) { s.addShortcut("s"); }, true, "s",
     "The shortcut \"s\" cannot be added because that tag is already defined."},
    {"AddShortcutOverTest", [](Space& s) { s.addShortcut("t", Tags{"x"}); }, true, "t",
     "The shortcut \"t\" cannot be added because that tag is already defined."},
    {"AddToAbsentShortcut", [](Space& s) { s.addToShortcut("zz", "t"); }, false, "zz",
     "Can't add to shortcut \"zz\" because no such shortcut exists."},
    {"AddListToAbsentShortcut", [](Space& s) { s.addToShortcut("zz", Tags{}); }, false, "zz",
     "Can't add to shortcut \"zz\" because no such shortcut exists."},
    {"AddToGroup", [](Space& s) { s.addToShortcut("g", "t"); }, false, "g",
     "Can't add to shortcut \"g\" because that tag is not a shortcut."},
    {"AddToPlaceholder", [](Space& s) { s.addToShortcut("u", Tags{"t"}); }, false, "u",
     "Can't add to shortcut \"u\" because that tag is not a shortcut."},
    {"RemoveFromAbsentShortcut", [](Space& s) { s.removeFromShortcut("zz", "t"); }, false, "zz",
     "Can't remove from shortcut \"zz\" because no such shortcut exists."},
    {"RemoveFromTest", [](Space& s) { s.removeFromShortcut("t", Tags{"u"}); }, false, "t",
     "Can't remove from shortcut \"t\" because that tag is not a shortcut."},
    {"RemoveUndefinedFromShortcut", [](Space& s) { s.removeFromShortcut("s", "zz"); }, false, "zz",
     "Can't remove from shortcut \"s\" because \"zz\" is not defined."},
    {"RemoveAbsentShortcut", [](Space& s) { s.removeShortcut("zz"); }, false, "zz",
     "Can't remove shortcut \"zz because no such tag exists."},
    {"RemoveShortcutOfAFamily", [](Space& s) { s.removeShortcut("f"); }, false, "f",
     "Can't remove shortcut \"f\" because that tag does not refer to a shortcut."},
    {"RemoveShortcutOfAPlaceholder", [](Space& s) { s.removeShortcut("u"); }, false, "u",
     "Can't remove shortcut \"u\" because that tag does not refer to a shortcut."},
};

class ShortcutFailureTest : public ::testing::TestWithParam<ShortcutFailureCase> {};

// Each case gets a new world, so a change made by one action cannot affect another. The dump and
// the mark are taken after the setup, which keeps the setup's own messages out of the comparison.
TEST_P(ShortcutFailureTest, ReportsThenThrowsAndChangesNothing) {
  const ShortcutFailureCase& c = GetParam();
  SpaceWorld world;
  world.add("t", "g", "f");
  world.space.addShortcut("s", Tags{"u"});
  const std::string dumpBefore = world.space.dump();
  const auto before = world.mark();
  std::string what;
  try {
    c.action(world.space);
    FAIL() << "nothing was thrown";
  } catch (const DuplicateNodeException& e) {
    // The catch block that runs tells the exception type, and the flag must agree with it; any
    // other type escapes and fails the test.
    EXPECT_TRUE(c.duplicate);
    what = e.what();
  } catch (const InvalidNodeException& e) {
    EXPECT_FALSE(c.duplicate);
    what = e.what();
  }
  // Rebuilds the full text from type and tag: AddShortcutTwice expects "Duplicate tag: s",
  // RemoveAbsentShortcut "Invalid tag: zz".
  EXPECT_EQ(what, (c.duplicate ? "Duplicate tag: " : "Invalid tag: ") + std::string(c.tag));
  // Comparing the whole list also demands that exactly one message was sent, so an action must
  // fail before it reports any progress.
  EXPECT_EQ(world.linesSince(before), Lines{"[ERROR] " + std::string(c.error)});
  // The dump lists nodes with their children, so equal dumps mean that no node or listing was
  // added, dropped or moved.
  EXPECT_EQ(world.space.dump(), dumpBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutFailureTest, ::testing::ValuesIn(sShortcutFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the selection ----------------------------------------------------------

class SelectionTest : public ::testing::Test, public SpaceWorld {};

// The first select creates the selection shortcut, then a placeholder for x, then the listing, in
// that order. Asking for tags works at once, but asking for tests throws, as nobody has yet said
// what x is.
TEST_F(SelectionTest, SelectingAnUndefinedTagMakesSelectionAndPlaceholder) {
  space.select("x");
  EXPECT_EQ(listener.lines(), (Lines{
                                  "[DEBUG] Adding shortcut \"__selected__\" to the tag space.",
                                  "[DEBUG] Adding undefined node \"x\" to the tag space.",
                                  "[DEBUG] Adding \"x\" to shortcut \"__selected__\".",
                              }));
  EXPECT_TRUE(space.hasSelection());
  EXPECT_EQ(space.getSelectedTags(), Tags{"x"});
  try {
    space.getSelectedTestTags();
    FAIL() << "nothing was thrown";
  } catch (const UnknownNodeException& e) {
    EXPECT_EQ(e.getTag(), "x");
  }
  // Defining x replaces the placeholder inside the selection, so the same query now succeeds
  // without another select.
  add("x", "g", "f");
  EXPECT_EQ(space.getSelectedTestTags(), Tags{"x"});
}

// The order of definition wins over the order of selection. The list starts as a, b; defining b
// moves it to the end, and defining a then moves that behind it, giving b, a.
TEST_F(SelectionTest, DefinitionsTakeTheirPlacesInTheOrderTheyCome) {
  space.select("a");
  space.select("b");
  add("b", "g", "f");
  add("a", "g", "f");
  EXPECT_EQ(space.getSelectedTags(), (Tags{"b", "a"}));
  EXPECT_EQ(space.getSelectedTestTags(), (Tags{"b", "a"}));
}

// The message records the request, not a change of the list, as with ordinary shortcuts.
TEST_F(SelectionTest, SelectingTwiceListsOnceButReportsTwice) {
  add("x", "g", "f");
  space.select("x");
  const auto before = mark();
  space.select("x");
  EXPECT_EQ(linesSince(before), Lines{"[DEBUG] Adding \"x\" to shortcut \"__selected__\"."});
  EXPECT_EQ(space.getSelectedTags(), Tags{"x"});
}

// Selected tags keep the order of selection, but the test tags do not follow it: h comes first and
// contains b, yet the result is a, b. Both tests are reachable twice, directly or through family
// f, and appear once.
TEST_F(SelectionTest, SelectingAContainerSelectsItsTests) {
  add("a", "g", "f");
  add("b", "h", "f");
  space.select(Tags{"h", "a", "f"});
  EXPECT_EQ(space.getSelectedTags(), (Tags{"h", "a", "f"}));
  EXPECT_EQ(space.getSelectedTestTags(), (Tags{"a", "b"}));
}

// Two cases look alike but differ. The tag x is defined, so deselecting it logs a normal removal;
// zz is undefined, so the shortcut's error and the caught exception are both reported. The
// selection keeps y in either case.
TEST_F(SelectionTest, DeselectingATagThatIsNotSelected) {
  add("x", "g", "f");
  space.select("y");
  auto before = mark();
  space.deselect("x");
  EXPECT_EQ(linesSince(before), Lines{"[DEBUG] Removed \"x\" from shortcut \"__selected__\"."});
  EXPECT_EQ(space.getSelectedTags(), Tags{"y"});

  before = mark();
  space.deselect("zz");
  EXPECT_EQ(linesSince(before),
            (Lines{
                "[ERROR] Can't remove from shortcut \"__selected__\" because \"zz\" is not "
                "defined.",
                "[ERROR] Caught an unexpected exception in Space::deselect().\n    Invalid tag: zz",
            }));
  EXPECT_EQ(space.getSelectedTags(), Tags{"y"});
}

// With no selection there is nothing to look up, so even the undefined zz passes without an error.
TEST_F(SelectionTest, DeselectWithoutSelectionDoesNothing) {
  add("x", "g", "f");
  const auto before = mark();
  space.deselect("x");
  space.deselect(Tags{"x", "zz"});
  EXPECT_TRUE(linesSince(before).empty());
  EXPECT_FALSE(space.hasSelection());
}

// Deselecting everything removes the shortcut node itself, not just its entries, while u stays
// defined as a placeholder. The queries then return empty lists rather than throw.
TEST_F(SelectionTest, DeselectAllRemovesTheSelectionAndKeepsItsPlaceholders) {
  space.select(Tags{"u", "v"});
  space.deselect();
  EXPECT_FALSE(space.hasSelection());
  EXPECT_FALSE(space.isDefined(Space::sSelectedTag));
  EXPECT_TRUE(space.isDefined("u"));
  EXPECT_TRUE(space.getSelectedTags().empty());
  EXPECT_TRUE(space.getSelectedTestTags().empty());

  // A second call finds no selection to remove. The exception is caught inside and turned into a
  // second message, so the caller sees no throw.
  const auto before = mark();
  space.deselect();
  EXPECT_EQ(linesSince(before),
            (Lines{
                "[ERROR] Can't remove shortcut \"__selected__ because no such tag exists.",
                "[ERROR] Caught an unexpected exception in Space::deselect().\n"
                "    Invalid tag: __selected__",
            }));
}

// An empty selection differs from none: removing the last tag keeps the shortcut, whereas
// deselect() without arguments deletes it.
TEST_F(SelectionTest, AnEmptiedSelectionIsStillASelection) {
  add("x", "g", "f");
  space.select("x");
  space.deselect(Tags{"x"});
  EXPECT_TRUE(space.hasSelection());
  EXPECT_TRUE(space.getSelectedTags().empty());
  EXPECT_TRUE(space.getSelectedTestTags().empty());

  space.deselect();
  // Selecting an empty list creates the selection too, so hasSelection() can be true with nothing
  // selected.
  space.select(Tags{});
  EXPECT_TRUE(space.hasSelection());
  EXPECT_TRUE(space.getSelectedTags().empty());
}

// Removing a test does not leave a placeholder in the selection. A later test with the same tag is
// therefore a new node and stays unselected until it is selected again.
TEST_F(SelectionTest, RemovingASelectedTestDropsItForGood) {
  add("x", "g", "f");
  add("y", "g", "f");
  space.select(Tags{"x", "y"});
  space.removeTest("x");
  EXPECT_EQ(space.getSelectedTags(), Tags{"y"});
  add("x", "g", "f");
  EXPECT_EQ(space.getSelectedTags(), Tags{"y"});
  EXPECT_EQ(space.getSelectedTestTags(), Tags{"y"});
}

// The reserved tag can be taken by a test. Creating the selection then fails before x is handled,
// so no placeholder for x appears, and both the error and the caught exception are reported.
TEST_F(SelectionTest, SelectionTagHeldByATestIsReportedNotThrown) {
  add(Space::sSelectedTag, "g", "f");
  const auto before = mark();
  EXPECT_NO_THROW(space.select("x"));
  EXPECT_EQ(linesSince(before),
            (Lines{
                "[ERROR] The shortcut \"__selected__\" cannot be added because that tag is "
                "already defined.",
                "[ERROR] Caught an unexpected exception in Space::select().\n"
                "    Duplicate tag: __selected__",
            }));
  // A node under the reserved tag is not enough: it has to be a shortcut to count as a selection.
  EXPECT_FALSE(space.hasSelection());
  EXPECT_FALSE(space.isDefined("x"));
  EXPECT_TRUE(space.getSelectedTags().empty());
}

// Clearing drops the tests, groups, families and shortcut s, then rebuilds the selection from its
// tags. As t1 and g1 are undefined by then, both come back as placeholders, in their old order.
TEST_F(SelectionTest, ClearKeepsTheSelectionAsPlaceholders) {
  add("t1", "g1", "f1");
  add("t2", "g2", "f1");
  space.addShortcut("s", Tags{"t2"});
  space.select(Tags{"t1", "g1"});
  const auto before = mark();
  space.clear();
  EXPECT_EQ(linesSince(before), (Lines{
                                    "[DEBUG] clearing tag space",
                                    "[DEBUG] Adding shortcut \"__selected__\" to the tag space.",
                                    "[DEBUG] Adding undefined node \"t1\" to the tag space.",
                                    "[DEBUG] Adding \"t1\" to shortcut \"__selected__\".",
                                    "[DEBUG] Adding undefined node \"g1\" to the tag space.",
                                    "[DEBUG] Adding \"g1\" to shortcut \"__selected__\".",
                                }));
  EXPECT_EQ(space.dump(), "__selected__ [shortcut]: t1 g1\nt1 [unknown]\ng1 [unknown]\n");
  EXPECT_FALSE(space.isTest("t1"));
  EXPECT_FALSE(space.isGroup("g1"));
  EXPECT_EQ(space.getSelectedTags(), (Tags{"t1", "g1"}));

  // New definitions fill those placeholders. Group g1 now holds t1 and t3, so the selection yields
  // t3 as well, though it was not there before the clear.
  add("t1", "g1", "f1");
  add("t3", "g1", "f1");
  EXPECT_EQ(space.getSelectedTestTags(), (Tags{"t1", "t3"}));
}

// Nothing is carried over here: the shortcut and the placeholder u vanish too. Adding the same
// test again gives the plain dump of a new space, which shows that no old links survived.
TEST_F(SelectionTest, ClearWithoutSelectionEmptiesTheTable) {
  add("t1", "g1", "f1");
  space.addShortcut("s", Tags{"t1", "u"});
  space.clear();
  EXPECT_EQ(space.dump(), "");
  EXPECT_FALSE(space.hasSelection());
  add("t1", "g1", "f1");
  EXPECT_EQ(space.dump(), "t1 [test]\ng1 [group]: t1\nf1 [family]: g1\n");
}

// The selection holds its own tag and x. While it is rebuilt, its own tag must resolve to the new
// shortcut, not to a placeholder, so the dump shows one node for it that lists itself.
TEST_F(SelectionTest, ClearKeepsASelectionThatListsItself) {
  space.select(Space::sSelectedTag);
  space.select("x");
  space.clear();
  EXPECT_EQ(space.getSelectedTags(), (Tags{Space::sSelectedTag, "x"}));
  EXPECT_EQ(space.dump(), "__selected__ [shortcut]: __selected__ x\nx [unknown]\n");
}

}  // namespace
}  // namespace Orvane::TagSpace
