// The space's compact table against a plain model made of maps and vectors: many
// thousands of adds, erases, links, unlinks and retypes over names of every length, so
// that the hash table grows and shifts, ids and link records are reused and the tag
// arena is compacted, with the whole state compared at every checkpoint.
#include <orvane/tagspace/detail/Store.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace Orvane::TagSpace::Detail {
namespace {

// Each link is stored at both ends, in the order the links were made. An entry linked to itself
// appears in both of its own lists.
struct ModelEntry {
  Node::Type type;
  std::vector<std::string> parents, children;
};

// The reference the store is measured against: slow linear searches, but simple enough to check by
// reading. Its methods return and reorder what the store is expected to, so a change of the
// store's ordering rules has to be made here too.
class Model {
 public:
  bool has(const std::string& tag) const { return mEntries.count(tag) != 0; }

  // Expects a tag that is not present. A second add would wipe the entry's links and list the tag
  // twice in the order, so the caller asks has() first.
  void add(const std::string& tag, Node::Type type) {
    mEntries[tag] = ModelEntry{type, {}, {}};
    mOrder.push_back(tag);
  }

  void erase(const std::string& tag) {
    ModelEntry& e = mEntries.at(tag);
    // Neighbours must forget the tag before its entry goes. A link to itself is skipped, as both
    // of its lists vanish with the entry.
    for (const std::string& c : e.children)
      if (c != tag) drop(mEntries.at(c).parents, tag);
    for (const std::string& p : e.parents)
      if (p != tag) drop(mEntries.at(p).children, tag);
    mEntries.erase(tag);
    drop(mOrder, tag);
  }

  // A repeated link is refused with false and leaves the child where it was, so no list holds a
  // tag twice.
  bool link(const std::string& parent, const std::string& child) {
    auto& children = mEntries.at(parent).children;
    if (std::find(children.begin(), children.end(), child) != children.end()) return false;
    children.push_back(child);
    mEntries.at(child).parents.push_back(parent);
    return true;
  }

  bool unlink(const std::string& parent, const std::string& child) {
    auto& children = mEntries.at(parent).children;
    if (std::find(children.begin(), children.end(), child) == children.end()) return false;
    drop(children, child);
    drop(mEntries.at(child).parents, parent);
    return true;
  }

  // Moves the tag to the end of the child list of each parent, so "x a" becomes "a x" when x
  // changes type. Its own lists and its place in the overall order stay.
  void retype(const std::string& tag, Node::Type type) {
    ModelEntry& e = mEntries.at(tag);
    for (const std::string& p : e.parents) {
      auto& children = mEntries.at(p).children;
      drop(children, tag);
      children.push_back(tag);
    }
    e.type = type;
  }

  void clear() {
    mEntries.clear();
    mOrder.clear();
  }

  const std::vector<std::string>& order() const { return mOrder; }
  const ModelEntry& at(const std::string& tag) const { return mEntries.at(tag); }

 private:
  // The tag must be in the list, since erasing the end iterator is undefined. One match is enough
  // because the lists hold no duplicates.
  static void drop(std::vector<std::string>& list, const std::string& tag) {
    list.erase(std::find(list.begin(), list.end(), tag));
  }

  std::map<std::string, ModelEntry> mEntries;
  // The map sorts by name, so the order of adding is kept separately.
  std::vector<std::string> mOrder;
};

std::vector<std::string> tagsOf(const Store& store, Id id, bool children) {
  std::vector<std::string> tags;
  auto put = [&](Id other) { tags.emplace_back(store.tag(other)); };
  if (children)
    store.forEachChild(id, put);
  else
    store.forEachParent(id, put);
  return tags;
}

// Compares the entry order, then each name of the pool, present or not, so that erased names must
// be unfindable too. A failed ASSERT leaves only this function; the caller has to check for it.
void expectSame(const Store& store, const Model& model, const std::vector<std::string>& pool) {
  std::vector<std::string> order;
  for (Id id = store.first(); id != sNoId; id = store.next(id)) order.emplace_back(store.tag(id));
  ASSERT_EQ(order, model.order());
  ASSERT_EQ(store.size(), model.order().size());
  ASSERT_EQ(store.keyCount(), store.size());
  for (const std::string& tag : pool) {
    const Id id = store.find(tag);
    ASSERT_EQ(id != sNoId, model.has(tag)) << tag;
    if (id == sNoId) continue;
    ASSERT_EQ(store.tag(id), tag);
    const ModelEntry& e = model.at(tag);
    ASSERT_EQ(store.type(id), e.type) << tag;
    ASSERT_EQ(tagsOf(store, id, true), e.children) << tag;
    ASSERT_EQ(tagsOf(store, id, false), e.parents) << tag;
    ASSERT_EQ(store.hasChildren(id), !e.children.empty()) << tag;
    // An entry without parents counts as having a single parent here: the answer is false only
    // from two parents on.
    ASSERT_EQ(store.singleParent(id), e.parents.size() <= 1) << tag;
  }
}

TEST(StoreTest, AgreesWithAPlainModelThroughGrowthReuseAndCompaction) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i) {
    // Short names, names past the small-string size, and a few long ones.
    const std::size_t extra = i % 7 == 0 ? 40 + i % 90 : i % 3 == 0 ? 12 : 0;
    // For i = 7 this gives "t7" and 47 times 'h', for i = 3 "t3" and 12 times 'd', and for i = 1
    // just "t1".
    pool.push_back("t" + std::to_string(i) + std::string(extra, static_cast<char>('a' + i % 26)));
  }
  pool.push_back("");
  Store store;
  Model model;
  auto pick = [&]() -> const std::string& { return pool[random() % pool.size()]; };
  // Needs a model that is not empty, because the remainder by zero is undefined; the first branch
  // below sees to that by adding whenever nothing is there.
  auto present = [&]() -> const std::string& { return model.order()[random() % model.order().size()]; };

  for (int step = 0; step < 60000; ++step) {
    const unsigned op = random() % 100;
    if (op < 35 || model.order().empty()) {
      const std::string& tag = pick();
      if (!model.has(tag)) {
        const auto type = static_cast<Node::Type>(random() % 5);
        store.add(type, tag);
        model.add(tag, type);
      }
    } else if (op < 55) {
      // Copied, because present() refers into the order list that the erase is about to shift.
      const std::string tag = present();
      store.erase(store.find(tag));
      model.erase(tag);
    } else if (op < 80) {
      // Both picks may be the same tag, so entries linked to themselves are covered as well.
      const std::string parent = present(), child = present();
      ASSERT_EQ(store.link(store.find(parent), store.find(child)), model.link(parent, child));
    } else if (op < 92) {
      const std::string parent = present(), child = present();
      ASSERT_EQ(store.unlink(store.find(parent), store.find(child)), model.unlink(parent, child));
    } else if (op < 99) {
      const std::string tag = present();
      const auto type = static_cast<Node::Type>(random() % 5);
      store.retype(store.find(tag), type);
      model.retype(tag, type);
    } else if (step % 7 == 0) {
      // Reached only when the draw is 99 and the step divides by 7, about once in 700 steps, which
      // leaves the table time to fill up in between.
      store.clear();
      model.clear();
    }
    if (step % 2000 == 0) expectSame(store, model, pool);
    // Stops at the first difference, whether it came from the comparison above or an earlier
    // ASSERT.
    if (::testing::Test::HasFatalFailure()) return;
  }
  expectSame(store, model, pool);
}

// A selection of many entries under one parent: linking and unlinking each costs the
// walk of the child's short parent list, and the order survives removals in between.
TEST(StoreTest, OneParentWithManyChildrenKeepsItsOrder) {
  Store store;
  const Id parent = store.add(Node::SHORTCUT, "__selected__");
  std::vector<Id> children;
  for (int i = 0; i < 20000; ++i) {
    // The ids are kept and used after all 20000 adds, so growth must not change them.
    children.push_back(store.add(Node::UNKNOWN, "c" + std::to_string(i)));
    ASSERT_TRUE(store.link(parent, children.back()));
  }
  for (int i = 0; i < 20000; i += 2) ASSERT_TRUE(store.unlink(parent, children[i]));
  // A second unlink of the same pair has to report that nothing was there.
  for (int i = 0; i < 20000; i += 2) ASSERT_FALSE(store.unlink(parent, children[i]));
  // Child 1 is still linked after its neighbours 0 and 2 have gone, so linking it again is refused
  // and its place stays.
  ASSERT_FALSE(store.link(parent, children[1]));
  std::vector<std::string> expected;
  for (int i = 1; i < 20000; i += 2) expected.push_back("c" + std::to_string(i));
  EXPECT_EQ(tagsOf(store, parent, true), expected);
}

}  // namespace
}  // namespace Orvane::TagSpace::Detail
