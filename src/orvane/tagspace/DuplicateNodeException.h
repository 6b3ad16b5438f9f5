#pragma once

#include <orvane/Export.h>

#include <stdexcept>
#include <string>

namespace Orvane::TagSpace {

/// A tag is already held by a node that the operation cannot use.
class ORVANE_API DuplicateNodeException : public std::logic_error {
 public:
  explicit DuplicateNodeException(const std::string& tag);
  DuplicateNodeException(const DuplicateNodeException& other);
  ~DuplicateNodeException() override;

 private:
  std::string mTag;
};

}  // namespace Orvane::TagSpace
