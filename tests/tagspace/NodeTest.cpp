/*
 * Checks tag space nodes on their own, without a table around them: which kinds accept which
 * children, how parent and child lists treat duplicates and removals, how a placeholder turns into
 * a real node, and what the exceptions say. The two directions of a link are separate lists, so a
 * test that needs a full link must call both addChild() and addParent(). Case tables feed the
 * parameterized tests, with make() building nodes by kind and asVector() turning lists into
 * comparable values. Nodes are compared by address, not by tag.
 */
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/Family.h>
#include <orvane/tagspace/Group.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Shortcut.h>
#include <orvane/tagspace/TestNode.h>
#include <orvane/tagspace/Unknown.h>
#include <orvane/tagspace/UnknownNodeException.h>

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

namespace Orvane::TagSpace {
namespace {

// Inside a TEST body the bare name Test means the GoogleTest base class.
using TestNode = Orvane::TagSpace::Test;

// Lets the case tables name a kind as data. Every node comes back owned by the caller through the
// base pointer.
std::unique_ptr<Node> make(Node::Type type, const std::string& tag) {
  switch (type) {
    case Node::UNKNOWN:
      return std::make_unique<Unknown>(tag);
    case Node::TEST:
      return std::make_unique<TestNode>(tag);
    case Node::GROUP:
      return std::make_unique<Group>(tag);
    case Node::FAMILY:
      return std::make_unique<Family>(tag);
    case Node::SHORTCUT:
      return std::make_unique<Shortcut>(tag);
  }
  // Reached just for a value that matches none of the cases above.
  return nullptr;
}

// Copies the pointers in list order, so that EXPECT_EQ checks both the members and their sequence
// in one comparison.
std::vector<const Node*> asVector(const Node::List& list) {
  return std::vector<const Node*>(list.begin(), list.end());
}

// A repeated parent counts as success, unlike a repeated child, which the next test expects to be
// refused. The list must still hold one entry.
TEST(NodeTest, AddParentTwiceListsItOnceAndSaysTrueBothTimes) {
  TestNode test("t");
  Group group("g");
  EXPECT_TRUE(test.addParent(&group));
  EXPECT_TRUE(test.addParent(&group));
  EXPECT_EQ(asVector(test.parents()), std::vector<const Node*>{&group});
}

TEST(NodeTest, ShortcutRefusesTheSameChildTwice) {
  Shortcut shortcut("s");
  TestNode test("t");
  EXPECT_TRUE(shortcut.addChild(&test));
  // The false result means "already listed"; the first entry has to survive the refused call.
  EXPECT_FALSE(shortcut.addChild(&test));
  EXPECT_EQ(asVector(shortcut.children()), std::vector<const Node*>{&test});
}

TEST(NodeTest, RemovingWhatIsNotListedIsRefused) {
  Shortcut shortcut("s");
  TestNode listed("a"), other("b");
  shortcut.addChild(&listed);
  // The back link is made by hand, because addChild() leaves the child's parent list alone.
  listed.addParent(&shortcut);
  EXPECT_FALSE(shortcut.removeChild(&other));
  EXPECT_FALSE(other.removeParent(&shortcut));
  EXPECT_TRUE(shortcut.removeChild(&listed));
  EXPECT_FALSE(shortcut.removeChild(&listed));
  EXPECT_TRUE(shortcut.children().empty());
  // Removing the child from the shortcut leaves the opposite direction in place: the child still
  // lists the shortcut until removeParent() is called.
  EXPECT_EQ(asVector(listed.parents()), std::vector<const Node*>{&shortcut});
}

// One parent and child pairing with the expected answer of addChild(). The name serves both as
// test name suffix and as failure output, so it must be unique in the table and consist of
// letters, digits or underscores.
struct AcceptCase {
  const char* name;
  Node::Type parent;
  Node::Type child;
  bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

const AcceptCase sAcceptCases[] = {
    {"UnknownRefusesTest", Node::UNKNOWN, Node::TEST, false},
    {"UnknownRefusesShortcut", Node::UNKNOWN, Node::SHORTCUT, false},
    {"TestRefusesTest", Node::TEST, Node::TEST, false},
    {"TestRefusesGroup", Node::TEST, Node::GROUP, false},
    {"GroupAcceptsTest", Node::GROUP, Node::TEST, true},
    {"GroupRefusesGroup", Node::GROUP, Node::GROUP, false},
    {"GroupRefusesFamily", Node::GROUP, Node::FAMILY, false},
    {"GroupRefusesShortcut", Node::GROUP, Node::SHORTCUT, false},
    {"GroupRefusesPlaceholder", Node::GROUP, Node::UNKNOWN, false},
    {"FamilyAcceptsGroup", Node::FAMILY, Node::GROUP, true},
    {"FamilyRefusesTest", Node::FAMILY, Node::TEST, false},
    {"FamilyRefusesFamily", Node::FAMILY, Node::FAMILY, false},
    {"FamilyRefusesShortcut", Node::FAMILY, Node::SHORTCUT, false},
    {"ShortcutAcceptsTest", Node::SHORTCUT, Node::TEST, true},
    {"ShortcutAcceptsGroup", Node::SHORTCUT, Node::GROUP, true},
    {"ShortcutAcceptsFamily", Node::SHORTCUT, Node::FAMILY, true},
    {"ShortcutAcceptsShortcut", Node::SHORTCUT, Node::SHORTCUT, true},
    {"ShortcutAcceptsPlaceholder", Node::SHORTCUT, Node::UNKNOWN, true},
};

class NodeAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

// A refused child must leave the list empty, so the size is checked along with the result: for
// GroupAcceptsTest true and 1, for GroupRefusesGroup false and 0.
TEST_P(NodeAcceptTest, AcceptsOnlyItsKindOfChild) {
  const AcceptCase& c = GetParam();
  auto parent = make(c.parent, "p");
  auto child = make(c.child, "c");
  EXPECT_EQ(parent->addChild(child.get()), c.accepted);
  EXPECT_EQ(parent->children().size(), c.accepted ? 1u : 0u);
  EXPECT_TRUE(child->parents().empty()) << "addChild must touch the parent's list only";
}

INSTANTIATE_TEST_SUITE_P(Kinds, NodeAcceptTest, ::testing::ValuesIn(sAcceptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A node may be its own child and its own parent, so code that walks these lists has to cope with
// cycles.
TEST(NodeTest, ShortcutAcceptsItself) {
  Shortcut shortcut("s");
  EXPECT_TRUE(shortcut.addChild(&shortcut));
  EXPECT_TRUE(shortcut.addParent(&shortcut));
  EXPECT_EQ(asVector(shortcut.children()), std::vector<const Node*>{&shortcut});
  EXPECT_EQ(asVector(shortcut.parents()), std::vector<const Node*>{&shortcut});
}

// Long lists switch to a hashed membership index; these sizes sit on both sides of
// that switch, so order, refusal of duplicates and removal are checked on each path.
class NodeLongListTest : public ::testing::TestWithParam<int> {};

// Runs the same steps for each length. With 7 entries, t0, t2, t4 and t6 are removed and t0 is
// added again, which leaves t1, t3, t5, t0. With 1 entry the list becomes empty and then holds t0
// again.
TEST_P(NodeLongListTest, KeepsOrderAndRefusesDuplicatesAtEveryLength) {
  const int count = GetParam();
  Shortcut shortcut("s");
  std::vector<std::unique_ptr<TestNode>> tests;
  for (int i = 0; i < count; ++i)
    tests.push_back(std::make_unique<TestNode>("t" + std::to_string(i)));

  // ASSERT stops here on failure, since the later steps rely on a complete list.
  for (auto& t : tests) ASSERT_TRUE(shortcut.addChild(t.get()));
  for (auto& t : tests) EXPECT_FALSE(shortcut.addChild(t.get()));
  ASSERT_EQ(shortcut.children().size(), static_cast<std::size_t>(count));

  // Take out every even entry, then put the first of them back: it goes to the end.
  for (int i = 0; i < count; i += 2) EXPECT_TRUE(shortcut.removeChild(tests[i].get()));
  // A second removal must fail, which shows that a removed entry is no longer found as a member.
  for (int i = 0; i < count; i += 2) EXPECT_FALSE(shortcut.removeChild(tests[i].get()));
  EXPECT_TRUE(shortcut.addChild(tests[0].get()));
  std::vector<const Node*> expected;
  for (int i = 1; i < count; i += 2) expected.push_back(tests[i].get());
  expected.push_back(tests[0].get());
  EXPECT_EQ(asVector(shortcut.children()), expected);
  // The entries that stayed must still be known as members after their neighbours were removed; if
  // membership and list drifted apart, a duplicate would slip in here.
  for (int i = 1; i < count; i += 2) EXPECT_FALSE(shortcut.addChild(tests[i].get()));

  // Emptied and filled again in reverse order.
  for (auto& t : tests) shortcut.removeChild(t.get());
  // The results of the removals are ignored, because the even entries other than t0 were already
  // gone.
  EXPECT_TRUE(shortcut.children().empty());
  expected.clear();
  // Reverse order tells a fresh list from one that remembers old positions: for 7 entries the
  // result runs from t6 down to t0.
  for (int i = count - 1; i >= 0; --i) {
    EXPECT_TRUE(shortcut.addChild(tests[i].get()));
    expected.push_back(tests[i].get());
  }
  EXPECT_EQ(asVector(shortcut.children()), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NodeLongListTest, ::testing::Values(1, 2, 7, 8, 9, 16, 300),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

// With 40 parents the repeated calls still answer true, yet the size stays 40. Removing one entry
// from the middle gives 39, and removing it again is refused.
TEST(NodeTest, LongParentListsRefuseDuplicatesToo) {
  TestNode test("t");
  std::vector<std::unique_ptr<Shortcut>> shortcuts;
  for (int i = 0; i < 40; ++i) shortcuts.push_back(std::make_unique<Shortcut>(std::to_string(i)));
  for (auto& s : shortcuts) test.addParent(s.get());
  for (auto& s : shortcuts) EXPECT_TRUE(test.addParent(s.get()));
  EXPECT_EQ(test.parents().size(), 40u);
  EXPECT_TRUE(test.removeParent(shortcuts[20].get()));
  EXPECT_FALSE(test.removeParent(shortcuts[20].get()));
  EXPECT_EQ(test.parents().size(), 39u);
}

struct InstantiateCase {
  const char* name;
  Node::Type type;
};

void PrintTo(const InstantiateCase& c, std::ostream* os) { *os << c.name; }

const InstantiateCase sInstantiateCases[] = {
    {"Test", Node::TEST},
    {"Group", Node::GROUP},
    {"Family", Node::FAMILY},
    {"Shortcut", Node::SHORTCUT},
};

class InstantiateAsTest : public ::testing::TestWithParam<InstantiateCase> {};

// The placeholder sits between other children of S1 and S2; the new node must come
// last in both, list S1 then S2 as parents, and leave the placeholder unlinked.
TEST_P(InstantiateAsTest, NewNodeTakesTheLastPlaceOfEveryParent) {
  Shortcut s1("s1"), s2("s2");
  TestNode before1("b1"), after1("a1"), before2("b2"), after2("a2");
  Unknown placeholder("x");
  // Sets both directions, as instantiation must find the parents from the placeholder and the
  // placeholder in each parent's children.
  auto link = [](Node& parent, Node& child) {
    parent.addChild(&child);
    child.addParent(&parent);
  };
  link(s1, before1);
  link(s1, placeholder);
  link(s1, after1);
  link(s2, before2);
  link(s2, placeholder);
  link(s2, after2);

  // The caller takes ownership of the returned node; the placeholder itself stays a separate
  // object, here a local variable.
  std::unique_ptr<Node> node(placeholder.instantiateAs(GetParam().type));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->type(), GetParam().type);
  EXPECT_EQ(node->tag(), "x");
  // The list of s1 was b1, x, a1. The placeholder's place closes up and the new node is appended,
  // giving b1, a1, and the new node.
  EXPECT_EQ(asVector(s1.children()), (std::vector<const Node*>{&before1, &after1, node.get()}));
  EXPECT_EQ(asVector(s2.children()), (std::vector<const Node*>{&before2, &after2, node.get()}));
  EXPECT_EQ(asVector(node->parents()), (std::vector<const Node*>{&s1, &s2}));
  EXPECT_TRUE(placeholder.parents().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, InstantiateAsTest, ::testing::ValuesIn(sInstantiateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusal must be free of side effects: no node is returned, and the link between shortcut and
// placeholder stays intact in both directions.
TEST(InstantiateAsTest, RefusesKindsThatAreNoRealNode) {
  Shortcut shortcut("s");
  Unknown placeholder("x");
  shortcut.addChild(&placeholder);
  placeholder.addParent(&shortcut);
  // The same placeholder goes through all three values, so damage done by one refused call would
  // also show in the next pass.
  for (int value : {static_cast<int>(Node::UNKNOWN), 5, -1}) {
    EXPECT_EQ(placeholder.instantiateAs(static_cast<Node::Type>(value)), nullptr) << value;
    EXPECT_EQ(asVector(placeholder.parents()), std::vector<const Node*>{&shortcut});
    EXPECT_EQ(asVector(shortcut.children()), std::vector<const Node*>{&placeholder});
  }
}

// A tag to put into each of the exception types, with a name for the generated test.
struct ExceptionCase {
  const char* name;
  const char* tag;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }

// The empty tag checks that the message then ends right after the colon and blank, with no special
// wording.
const ExceptionCase sExceptionCases[] = {
    {"Plain", "x"},
    {"Empty", ""},
    {"WithBlanks", "a tag with blanks"},
};

class NodeExceptionTest : public ::testing::TestWithParam<ExceptionCase> {};

// Each message is a fixed prefix followed by the tag unchanged, so the tag "x" gives "Duplicate
// tag: x". The unknown-node exception also hands the bare tag back through getTag().
TEST_P(NodeExceptionTest, TextsNameTheTag) {
  const std::string tag = GetParam().tag;
  const DuplicateNodeException duplicate(tag);
  const InvalidNodeException invalid(tag);
  const UnknownNodeException unknown(tag);
  EXPECT_EQ(std::string(duplicate.what()), "Duplicate tag: " + tag);
  EXPECT_EQ(std::string(invalid.what()), "Invalid tag: " + tag);
  EXPECT_EQ(std::string(unknown.what()), "Unknown tag: " + tag);
  EXPECT_EQ(unknown.getTag(), tag);

  // Exceptions are copied when thrown by value from an existing object, so a copy must keep both
  // the tag and the message.
  const UnknownNodeException copy(unknown);
  EXPECT_EQ(copy.getTag(), tag);
  EXPECT_EQ(std::string(copy.what()), unknown.what());
  // Binding to the standard base classes makes the build fail if the hierarchy changes: a
  // duplicate is a logic error, whereas an unknown node is a runtime error.
  const std::logic_error& asLogic = duplicate;
  EXPECT_EQ(std::string(DuplicateNodeException(duplicate).what()), asLogic.what());
  const std::runtime_error& asRuntime = unknown;
  EXPECT_EQ(std::string(asRuntime.what()), "Unknown tag: " + tag);
}

INSTANTIATE_TEST_SUITE_P(Tags, NodeExceptionTest, ::testing::ValuesIn(sExceptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TagSpace
