#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::TagSpace {
class Space;
}

namespace Orvane::TagSpace::Detail {

/// Registration from names that the caller holds already, for the framework's own kinds
/// of test (a runner Case): what Space::addTest does with the names that a test object
/// would report, the same checks, messages and exceptions, without a test object to
/// read them from.
struct ORVANE_API Registration {
  static void addTest(Space& space, const std::string& tag, const std::string& group,
                      const std::string& family);
};

}  // namespace Orvane::TagSpace::Detail
