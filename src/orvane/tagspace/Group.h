#pragma once

#include <orvane/Export.h>
#include <orvane/tagspace/Node.h>

#include <string>

namespace Orvane::TagSpace {

/// A group of tests; its parents are families and shortcuts.
class ORVANE_API Group : public Node {
 public:
  explicit Group(const std::string& tag);
  ~Group() override;

  Type type() const override { return GROUP; }
  /// Accepts tests only, once each.
  bool addChild(Node* child) override;
};

}  // namespace Orvane::TagSpace
