#pragma once

#include <orvane/Export.h>

#include <stdexcept>
#include <string>

namespace Orvane::TagSpace {

/// An operation was applied to a tag that does not exist or is of the wrong kind.
class ORVANE_API InvalidNodeException : public std::logic_error {
 public:
  explicit InvalidNodeException(const std::string& tag);
  InvalidNodeException(const InvalidNodeException& other);
  ~InvalidNodeException() override;

 private:
  std::string mTag;
};

}  // namespace Orvane::TagSpace
