/*
 * Builds the three tag exceptions, each with a fixed prefix and the tag as its message, so tag a
 * gives "Duplicate tag: a". The tag goes in byte for byte; code that shows what() must escape
 * control characters itself, as Space does when logging.
 */
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/UnknownNodeException.h>

namespace Orvane::TagSpace {

DuplicateNodeException::DuplicateNodeException(const std::string& tag)
    : std::logic_error("Duplicate tag: " + tag), mTag(tag) {}
DuplicateNodeException::DuplicateNodeException(const DuplicateNodeException& other) = default;
DuplicateNodeException::~DuplicateNodeException() = default;

InvalidNodeException::InvalidNodeException(const std::string& tag)
    : std::logic_error("Invalid tag: " + tag), mTag(tag) {}
InvalidNodeException::InvalidNodeException(const InvalidNodeException& other) = default;
InvalidNodeException::~InvalidNodeException() = default;

// Derives from runtime_error, unlike the other two, so a handler for std::logic_error does not
// catch it.
UnknownNodeException::UnknownNodeException(const std::string& tag)
    : std::runtime_error("Unknown tag: " + tag), mTag(tag) {}
UnknownNodeException::UnknownNodeException(const UnknownNodeException& other) = default;
UnknownNodeException::~UnknownNodeException() = default;

}  // namespace Orvane::TagSpace
