#pragma once

#include <orvane/Export.h>
#include <orvane/tagspace/Node.h>

#include <string>

namespace Orvane::TagSpace {

/// A placeholder for a tag that a shortcut names before anything defines it. Its
/// parents are shortcuts; it never has children.
class ORVANE_API Unknown : public Node {
 public:
  explicit Unknown(const std::string& tag);
  ~Unknown() override;

  Type type() const override { return UNKNOWN; }
  /// Refuses every child.
  bool addChild(Node* child) override;

  /// Creates a real node of `type` under the same tag and moves every parent's link
  /// to it, appended at the end of each parent's child list; the placeholder is left
  /// with no parents. Returns null, changing nothing, for UNKNOWN or any value that is
  /// not a kind. The caller owns the new node and deletes the placeholder.
  Node* instantiateAs(Type type);
};

}  // namespace Orvane::TagSpace
