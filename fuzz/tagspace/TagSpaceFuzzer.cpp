// Drives random sequences of tag-space operations over a handful of colliding tags
// and checks the space's invariants after every operation: links are two-sided,
// every node sits in the table once under its own tag, kinds only hold the children
// they may, no group or family is ever empty, and flatten agrees with a plain
// breadth-first expansion over the public queries.
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <orvane/tagspace/detail/SpaceProbe.h>

#include "doubles/FixedTagTest.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Orvane::TagSpace::DuplicateNodeException;
using Orvane::TagSpace::InvalidNodeException;
using Orvane::TagSpace::Node;
using Orvane::TagSpace::Space;
using Orvane::TagSpace::SpaceProbe;
using Orvane::TagSpace::UnknownNodeException;
using Orvane::TestSupport::FixedTagTest;
using Tags = std::list<std::string>;

// Few names, so tests, groups, families and shortcuts keep running into each other.
const char* const sPool[] = {"", "a", "b", "c", "d", "e", "f", "__selected__"};
// Eight names, so reducing a byte by this count hits each of them equally often.
constexpr std::size_t sPoolSize = sizeof(sPool) / sizeof(sPool[0]);

[[noreturn]] void broken(const char* what, const std::string& tag) {
  std::fprintf(stderr, "invariant broken: %s (%s)\n", what, tag.c_str());
  std::abort();
}

// A forward cursor over the fuzz bytes, which it does not own. Reads past the end give 0 instead
// of failing, so a step begun on the last byte still completes, with "" for every missing tag and
// an empty list for missing tags.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
  bool done() const { return mPos >= mSize; }
  uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }
  std::string tag() { return sPool[byte() % sPoolSize]; }
  // Takes one byte for a length of 0 to 3, then one byte per tag. Bytes 6, 1, 9 give two tags,
  // both "a", so lists with duplicates do occur.
  Tags tags() {
    Tags out;
    for (int n = byte() % 4; n > 0; --n) out.push_back(tag());
    return out;
  }

 private:
  const uint8_t* mData;
  std::size_t mSize;
  std::size_t mPos = 0;
};

// Links are compared as positions in the probe's entry list, not as tags.
bool listed(const std::vector<std::size_t>& list, std::size_t position) {
  for (std::size_t p : list)
    if (p == position) return true;
  return false;
}

// Works on a snapshot: first the uniqueness of tags, then the links of each entry, then the public
// queries against what the snapshot predicts. It changes nothing in the space, so it can run after
// any step.
void checkInvariants(const Space& space) {
  const auto entries = SpaceProbe::entries(space);
  if (SpaceProbe::keyCount(space) != entries.size()) broken("key count", "");
  std::set<std::string> tags;
  for (const auto& e : entries) {
    if (!e.consistent) broken("entry not under its own tag", e.tag);
    if (!tags.insert(e.tag).second) broken("tag entered twice", e.tag);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& n = entries[i];
    std::set<std::size_t> seen;
    for (std::size_t c : n.children) {
      // Must come before the position is used as an index below; broken() does not return.
      if (c == SpaceProbe::sOutside) broken("child outside the table", n.tag);
      // Here each child must name this entry as a parent; the parent loop below asks the reverse.
      // Either check alone would miss a link recorded only at the other end.
      if (!listed(entries[c].parents, i)) broken("one-sided child link", n.tag);
      if (!seen.insert(c).second) broken("child listed twice", n.tag);
      const Node::Type t = entries[c].type;
      if (n.type == Node::GROUP && t != Node::TEST) broken("group holds a non-test", n.tag);
      if (n.type == Node::FAMILY && t != Node::GROUP) broken("family holds a non-group", n.tag);
      if (n.type == Node::TEST || n.type == Node::UNKNOWN) broken("leaf with child", n.tag);
    }
    // The set is reused for parents. Without clearing, a position that is both child and parent of
    // this entry would count as a duplicate.
    seen.clear();
    int groups = 0;
    for (std::size_t p : n.parents) {
      if (p == SpaceProbe::sOutside) broken("parent outside the table", n.tag);
      if (!listed(entries[p].children, i)) broken("one-sided parent link", n.tag);
      if (!seen.insert(p).second) broken("parent listed twice", n.tag);
      // Only group parents are counted, so a test may sit under several shortcuts besides its one
      // group.
      if (entries[p].type == Node::GROUP) ++groups;
      if ((n.type == Node::UNKNOWN || n.type == Node::FAMILY) && entries[p].type != Node::SHORTCUT)
        broken("placeholder or family under a non-shortcut", n.tag);
    }
    if (groups > 1) broken("test in two groups", n.tag);
    // Shortcuts are exempt: they may be empty.
    if ((n.type == Node::GROUP || n.type == Node::FAMILY) && n.children.empty())
      broken("empty group or family", n.tag);
  }
  // No name in the pool contains a newline, so counting newlines counts the dumped entries.
  const std::string dump = space.dump();
  std::size_t dumpLines = 0;
  for (char c : dump) dumpLines += c == '\n';
  if (dumpLines != entries.size()) broken("dump lines", "");
  // Lists are compared in order, so the query must follow the table's order too. The selection's
  // own shortcut is an entry like the others but must not be reported among the shortcuts.
  for (Node::Type type : {Node::UNKNOWN, Node::TEST, Node::GROUP, Node::FAMILY, Node::SHORTCUT}) {
    Tags expected;
    for (const auto& e : entries)
      if (e.type == type && !(type == Node::SHORTCUT && e.tag == "__selected__"))
        expected.push_back(e.tag);
    if (space.getTypedTags(type) != expected) broken("typed tags", "");
  }
  for (const auto& e : entries) {
    if (e.type != Node::GROUP && e.type != Node::FAMILY && e.type != Node::SHORTCUT) continue;
    Tags expected;
    // Built in the order of the child links, which the query must keep.
    for (std::size_t c : e.children) expected.push_back(entries[c].tag);
    if (space.getConstituents(e.tag) != expected) broken("constituents", e.tag);
  }
}

// The breadth-first expansion written plainly over tags and public queries.
Tags referenceFlatten(const Space& space, const std::string& tag) {
  Tags result;
  std::deque<std::string> queue{tag};
  std::set<std::string> seen;
  while (!queue.empty()) {
    // A tag is judged when it leaves the queue, so the exception names the first unknown tag in
    // breadth-first order, even if tests were found before it.
    const std::string t = queue.front();
    if (space.isTest(t)) {
      if (seen.insert(t).second) result.push_back(t);
    } else if (!space.isGroup(t) && !space.isFamily(t) && !space.isShortcut(t)) {
      throw UnknownNodeException(t);
    } else if (seen.insert(t).second) {
      // A tag may be queued repeatedly but expands once, which also ends cycles among shortcuts.
      // If a holds b and c, and both hold test d, d is queued twice and returned once.
      for (const std::string& c : space.getConstituents(t)) queue.push_back(c);
    }
    queue.pop_front();
  }
  return result;
}

void checkFlatten(const Space& space, const std::string& tag) {
  Tags got, expected;
  // "-" is not in the pool, so it stands for "nothing thrown" and differs from an exception about
  // the tag "".
  std::string gotError = "-", expectedError = "-";
  try {
    got = space.flatten(tag);
  } catch (const UnknownNodeException& e) {
    gotError = e.getTag();
  }
  try {
    expected = referenceFlatten(space, tag);
  } catch (const UnknownNodeException& e) {
    expectedError = e.getTag();
  }
  if (gotError != expectedError) broken("flatten threw differently", tag);
  // When both sides threw, neither list was assigned, so both are empty and equal here.
  if (got != expected) broken("flatten differs from breadth-first", tag);
  std::set<std::string> unique;
  for (const std::string& t : got) {
    if (!space.isTest(t)) broken("flatten returned a non-test", t);
    if (!unique.insert(t).second) broken("flatten returned a test twice", t);
  }
}

// Runs one operation chosen by the first byte. Exceptions from the space pass through to the
// caller.
void step(Space& space, Input& in, std::deque<std::unique_ptr<FixedTagTest>>& tests) {
  switch (in.byte() % 20) {
    case 0:
    case 1: {
      std::string tag = in.tag(), group = in.tag(), family = in.tag();
      // Stored before it is added, since the space gets a bare pointer. A test the space rejects
      // simply stays in the deque until the input ends.
      tests.push_back(std::make_unique<FixedTagTest>(tag, group, family));
      tests.back()->setWeight(0);
      space.addTest(tests.back().get());
      break;
    }
    case 2:
      space.removeTest(in.tag());
      break;
    case 3:
      space.addShortcut(in.tag());
      break;
    case 4: {
      // Read in a statement of its own: the order in which call arguments are evaluated is
      // unspecified, and one input must always replay the same operations.
      std::string tag = in.tag();
      space.addShortcut(tag, in.tags());
      break;
    }
    case 5: {
      std::string shortcut = in.tag();
      space.addToShortcut(shortcut, in.tag());
      break;
    }
    case 6: {
      std::string shortcut = in.tag();
      space.addToShortcut(shortcut, in.tags());
      break;
    }
    case 7: {
      std::string shortcut = in.tag();
      space.removeFromShortcut(shortcut, in.tag());
      break;
    }
    case 8: {
      std::string shortcut = in.tag();
      space.removeFromShortcut(shortcut, in.tags());
      break;
    }
    case 9:
      space.removeShortcut(in.tag());
      break;
    case 10:
      space.select(in.tag());
      break;
    case 11:
      space.select(in.tags());
      break;
    case 12:
      space.deselect(in.tag());
      break;
    case 13:
      space.deselect(in.tags());
      break;
    case 14:
      space.deselect();
      break;
    case 15:
      space.clear();
      break;
    case 16:
      checkFlatten(space, in.tag());
      break;
    case 17:
      space.getConstituents(in.tag());
      break;
    case 18: {
      const Tags selected = space.getSelectedTags();
      if (space.hasSelection()) checkFlatten(space, "__selected__");
      if (!space.hasSelection() && !selected.empty()) broken("selected tags without selection", "");
      break;
    }
    default: {
      // A selected test removed with removeTest must drop out of the selection.
      const std::string tag = in.tag();
      // Asked before the removal, which would change the answer.
      const bool wasTest = space.isTest(tag);
      space.removeTest(tag);
      if (wasTest) {
        for (const std::string& t : space.getSelectedTags())
          if (t == tag) broken("removed test still selected", tag);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Declared before the space and so destroyed after it, because the space is handed pointers to
  // these tests.
  std::deque<std::unique_ptr<FixedTagTest>> tests;
  Space space;
  // Each step consumes at least one byte, so the loop ends.
  while (!in.done()) {
    try {
      step(space, in, tests);
    } catch (const DuplicateNodeException&) {
    } catch (const InvalidNodeException&) {
    } catch (const UnknownNodeException&) {
    }
    // Also reached after a rejected operation: one that throws must still leave the space
    // consistent.
    checkInvariants(space);
  }
  return 0;
}
