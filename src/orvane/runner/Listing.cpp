/*
 * Turns the tests chosen for a run into text, either one tag per line or a single JSON document.
 * Both forms keep the order of the tests they are given. The JSON form also asks the tag space for
 * its shortcuts, expands each one to the tests it reaches, and groups the listed tests by group
 * and family. Hash maps serve only for lookup there: separate vectors record the order in which
 * groups and families first appear, so hashing never decides the output order.
 */
#include <orvane/runner/Listing.h>

#include <orvane/runner/StateDirReport.h>
#include <orvane/runner/detail/JsonText.h>
#include <orvane/tagspace/Space.h>

#include <unordered_map>
#include <unordered_set>

namespace Orvane::Runner {

namespace {

using Detail::appendJsonString;

// The tests a tag stands for, placeholders skipped instead of thrown, so that one
// shortcut naming an undefined tag does not hide what the others hold.
void collectTests(const TagSpace::Space& space, const std::string& tag,
                  std::unordered_set<std::string>& seen, std::unordered_set<std::string>& tests) {
  // Breadth-first walk by index, because the queue grows while it is read. `seen` takes a tag
  // before it is queued, so a tag reached by two paths, or a cycle, is expanded once.
  std::vector<std::string> queue{tag};
  seen.insert(tag);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    // A copy, not a reference: push_back below may move the queue's strings.
    const std::string current = queue[head];
    if (space.isTest(current)) {
      tests.insert(current);
      continue;
    }
    if (!space.isGroup(current) && !space.isFamily(current) && !space.isShortcut(current)) continue;
    for (const std::string& child : space.getConstituents(current))
      if (seen.insert(child).second) queue.push_back(child);
  }
}

void appendStrings(std::string& out, const std::vector<std::string>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonString(out, values[i]);
  }
  out += ']';
}

// The leading comma means that a field can only follow openEntry. `name` is written as it stands,
// so pass a literal that needs no JSON escaping.
void appendField(std::string& out, const char* name, const std::string& value) {
  out += ", \"";
  out += name;
  out += "\": ";
  appendJsonString(out, value);
}

void appendField(std::string& out, const char* name, const std::vector<std::string>& values) {
  out += ", \"";
  out += name;
  out += "\": ";
  appendStrings(out, values);
}

// Opens one line of a list: the separator of the line before, then the entry's tag.
void openEntry(std::string& out, bool first, const std::string& tag) {
  // The object stays open; the caller adds its fields and then the closing brace.
  out += first ? "\n{\"tag\": " : ",\n{\"tag\": ";
  appendJsonString(out, tag);
}

}  // namespace

std::string flatListing(const std::vector<ListedTest>& tests, std::vector<std::string>& skipped) {
  std::string out;
  for (const ListedTest& test : tests) {
    // `skipped` is appended to, not cleared. With the tags a, "b\nc" and d, the result is "a\nd\n"
    // and `skipped` gains the middle one.
    if (!StateDirReport::storable(test.tag)) {
      skipped.push_back(test.tag);
      continue;
    }
    out += test.tag;
    out += '\n';
  }
  return out;
}

std::string jsonListing(const TagSpace::Space& space, const std::vector<ListedTest>& tests,
                        int shardIndex, int shardCount) {
  const std::list<std::string> shortcutList = space.getTypedTags(TagSpace::Node::SHORTCUT);
  const std::vector<std::string> shortcuts(shortcutList.begin(), shortcutList.end());

  // Which shortcuts hold each listed test, in the order the space lists the shortcuts.
  std::unordered_map<std::string, std::vector<std::string>> holders;
  for (const std::string& shortcut : shortcuts) {
    // Fresh sets for each shortcut: a group shared by two shortcuts must be expanded for both.
    std::unordered_set<std::string> seen, held;
    collectTests(space, shortcut, seen, held);
    for (const ListedTest& test : tests)
      if (held.count(test.tag) != 0) holders[test.tag].push_back(shortcut);
  }

  struct GroupEntry {
    std::string family;
    std::vector<std::string> tests;
  };
  std::vector<std::string> familyOrder, groupOrder;
  std::unordered_map<std::string, std::vector<std::string>> groupsOfFamily;
  std::unordered_map<std::string, GroupEntry> groups;
  for (const ListedTest& test : tests) {
    // emplace leaves an existing entry alone, so a group keeps the family of its first listed
    // test. Tests t1 (g1, f1), t2 (g2, f1), t3 (g1, f1) give groups g1, g2 and the single family
    // f1, with t1 and t3 under g1.
    auto [group, added] = groups.emplace(test.group, GroupEntry{test.family, {}});
    if (added) {
      groupOrder.push_back(test.group);
      auto [family, newFamily] = groupsOfFamily.emplace(test.family, std::vector<std::string>());
      if (newFamily) familyOrder.push_back(test.family);
      family->second.push_back(test.group);
    }
    group->second.tests.push_back(test.tag);
  }

  std::string out = "{\n\"shard\": {\"index\": " + std::to_string(shardIndex) +
                    ", \"count\": " + std::to_string(shardCount) + "},\n\"families\": [";
  for (std::size_t i = 0; i < familyOrder.size(); ++i) {
    openEntry(out, i == 0, familyOrder[i]);
    appendField(out, "groups", groupsOfFamily[familyOrder[i]]);
    out += '}';
  }
  out += "\n],\n\"groups\": [";
  for (std::size_t i = 0; i < groupOrder.size(); ++i) {
    const GroupEntry& group = groups[groupOrder[i]];
    std::vector<std::string> whole;
    for (const std::string& shortcut : shortcuts) {
      // Cannot stay true for want of tests, since a group exists only once a test has named it. If
      // the group lists t1 and t2 and the shortcut holds just t1, t2 turns it false.
      bool all = true;
      for (const std::string& test : group.tests) {
        // operator[] adds an empty list for a test that no shortcut holds, which counts as not
        // found.
        const std::vector<std::string>& of = holders[test];
        bool found = false;
        for (const std::string& s : of) found = found || s == shortcut;
        all = all && found;
      }
      if (all) whole.push_back(shortcut);
    }
    openEntry(out, i == 0, groupOrder[i]);
    appendField(out, "family", group.family);
    appendField(out, "tests", group.tests);
    appendField(out, "shortcuts", whole);
    out += '}';
  }
  out += "\n],\n\"tests\": [";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const ListedTest& test = tests[i];
    openEntry(out, i == 0, test.tag);
    appendField(out, "group", test.group);
    appendField(out, "family", test.family);
    out += ", \"weight\": " + std::to_string(test.weight);
    const auto held = holders.find(test.tag);
    appendField(out, "shortcuts", held == holders.end() ? std::vector<std::string>() : held->second);
    out += '}';
  }
  out += "\n],\n\"shortcuts\": [";
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    // The direct constituents, not the expansion that collectTests makes.
    const std::list<std::string> members = space.getConstituents(shortcuts[i]);
    openEntry(out, i == 0, shortcuts[i]);
    appendField(out, "members", std::vector<std::string>(members.begin(), members.end()));
    out += '}';
  }
  out += "\n],\n\"placeholders\": ";
  const std::list<std::string> placeholders = space.getTypedTags(TagSpace::Node::UNKNOWN);
  std::vector<std::string> unknown;
  for (const std::string& tag : placeholders)
    if (tag != TagSpace::Space::sSelectedTag) unknown.push_back(tag);
  appendStrings(out, unknown);
  out += "\n}\n";
  return out;
}

}  // namespace Orvane::Runner
