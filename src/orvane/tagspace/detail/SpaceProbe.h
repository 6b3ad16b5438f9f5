#pragma once

// Test-only access to a space's table, for the fuzzer's invariant checks and for the
// self-check's own test, which plants a fault. Nothing in the library uses it.

#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/detail/Store.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane::TagSpace {

class SpaceProbe {
 public:
  static constexpr std::size_t sOutside = static_cast<std::size_t>(-1);

  struct Entry {
    std::string tag;
    Node::Type type;
    /// Positions in the list of entries, in link order; sOutside for a link to an
    /// entry that is not in the table.
    std::vector<std::size_t> parents, children;
    /// Looking the tag up finds this very entry.
    bool consistent;
  };

  /// Every entry in table order.
  static std::vector<Entry> entries(const Space& space) {
    const Detail::Store& store = *space.mStore;
    std::unordered_map<Detail::Id, std::size_t> position;
    for (Detail::Id id = store.first(); id != Detail::sNoId; id = store.next(id))
      position.emplace(id, position.size());
    auto at = [&](Detail::Id id) {
      auto hit = position.find(id);
      return hit == position.end() ? sOutside : hit->second;
    };
    std::vector<Entry> out;
    for (Detail::Id id = store.first(); id != Detail::sNoId; id = store.next(id)) {
      Entry e{std::string(store.tag(id)), store.type(id), {}, {}, store.find(store.tag(id)) == id};
      store.forEachParent(id, [&](Detail::Id p) { e.parents.push_back(at(p)); });
      store.forEachChild(id, [&](Detail::Id c) { e.children.push_back(at(c)); });
      out.push_back(std::move(e));
    }
    return out;
  }

  /// The number of hashed keys, which must equal the number of entries.
  static std::size_t keyCount(const Space& space) { return space.mStore->keyCount(); }

  /// Unlinks the entry under `tag` from every neighbour and forgets it, and nothing
  /// more: no group or family left empty goes with it. False when the tag is absent.
  static bool discard(Space& space, const std::string& tag) {
    const Detail::Id id = space.mStore->find(tag);
    if (id == Detail::sNoId) return false;
    space.mStore->erase(id);
    return true;
  }
};

}  // namespace Orvane::TagSpace
