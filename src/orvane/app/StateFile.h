#pragma once

#include <orvane/Export.h>

#include <list>
#include <string>

namespace Orvane {

/// A text file that lists tags, one per line. Lines are taken as they are: no
/// comments, no trimming, an empty line is an empty tag, a NUL byte is part of its
/// tag, and a line up to the line reader's limit (64 KiB) stays one tag. Only the
/// "\r" of a "\r\n" terminator is dropped: a tag ending in it could never be typed.
class ORVANE_API StateFile {
 public:
  explicit StateFile(const std::string& name);
  virtual ~StateFile();

  /// Appends the file's lines to `tags`. When the file cannot be opened, is not a
  /// regular file or a pipe, has a line over the limit or fails to read, says so on
  /// standard error, leaves `tags` alone and returns false.
  bool readInto(std::list<std::string>& tags);

 private:
  std::string mName;
};

}  // namespace Orvane
