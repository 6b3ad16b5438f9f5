#pragma once

#include <orvane/Export.h>
#include <orvane/tagspace/Node.h>

#include <string>

namespace Orvane::TagSpace {

/// A family of groups; its parents are shortcuts.
class ORVANE_API Family : public Node {
 public:
  explicit Family(const std::string& tag);
  ~Family() override;

  Type type() const override { return FAMILY; }
  /// Accepts groups only, once each.
  bool addChild(Node* child) override;
};

}  // namespace Orvane::TagSpace
