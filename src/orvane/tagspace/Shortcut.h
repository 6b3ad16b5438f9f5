#pragma once

#include <orvane/Export.h>
#include <orvane/tagspace/Node.h>

#include <string>

namespace Orvane::TagSpace {

/// A named, ordered collection of any tags, placeholders and itself included.
class ORVANE_API Shortcut : public Node {
 public:
  explicit Shortcut(const std::string& tag);
  ~Shortcut() override;

  Type type() const override { return SHORTCUT; }
};

}  // namespace Orvane::TagSpace
