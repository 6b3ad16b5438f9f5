#pragma once

// Test-only access to a space's table, for the fuzzer's invariant checks and for the
// self-check's own test, which plants a fault. Nothing in the library uses it.

#include <orvane/tagspace/Space.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane::TagSpace {

class SpaceProbe {
 public:
  struct Entry {
    std::string_view key;
    const Node* node;
    /// The key's entry refers back to this very place in the order.
    bool consistent;
  };

  /// Every entry in table order, with the key it is hashed under.
  static std::vector<Entry> entries(const Space& space) {
    std::vector<Entry> out;
    for (auto it = space.mOrder.begin(); it != space.mOrder.end(); ++it) {
      auto hit = space.mTable.find((*it)->tag());
      const bool consistent = hit != space.mTable.end() && hit->second == it;
      out.push_back({consistent ? hit->first : std::string_view(), *it, consistent});
    }
    return out;
  }

  /// The number of hashed keys, which must equal the number of entries.
  static std::size_t keyCount(const Space& space) { return space.mTable.size(); }

  static Node* find(Space& space, const std::string& tag) { return space._find(tag); }

  /// Erases the node's entry and deletes it without touching any link: the caller
  /// has unlinked it.
  static void discard(Space& space, Node* node) { space._erase(node); }
};

}  // namespace Orvane::TagSpace
