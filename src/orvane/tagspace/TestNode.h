#pragma once

#include <orvane/Export.h>
#include <orvane/tagspace/Node.h>

#include <string>

namespace Orvane::TagSpace {

/// The node of a registered test. It keeps the tag only, never the test object.
/// (Named TestNode.h so it does not clash with the test template's Test.h.)
class ORVANE_API Test : public Node {
 public:
  explicit Test(const std::string& tag);
  ~Test() override;

  Type type() const override { return TEST; }
  /// Refuses every child.
  bool addChild(Node* child) override;
};

}  // namespace Orvane::TagSpace
