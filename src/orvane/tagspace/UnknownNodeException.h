#pragma once

#include <orvane/Export.h>

#include <stdexcept>
#include <string>

namespace Orvane::TagSpace {

/// A tag that is undefined, or only a placeholder, had to be expanded.
class ORVANE_API UnknownNodeException : public std::runtime_error {
 public:
  explicit UnknownNodeException(const std::string& tag);
  UnknownNodeException(const UnknownNodeException& other);
  ~UnknownNodeException() override;

  const std::string& getTag() const { return mTag; }

 private:
  std::string mTag;
};

}  // namespace Orvane::TagSpace
