#pragma once

#include <orvane/Export.h>

#include <list>
#include <string>

namespace Orvane {

/// A text file that lists tags, one per line. Lines are taken as they are: no
/// comments, no trimming, an empty line is an empty tag, and a line of any length
/// stays one tag.
class ORVANE_API StateFile {
 public:
  explicit StateFile(const std::string& name);
  virtual ~StateFile();

  /// Appends the file's lines to `tags`. When the file cannot be opened, says so on
  /// standard error, leaves `tags` alone and returns false.
  bool readInto(std::list<std::string>& tags);

 private:
  std::string mName;
};

}  // namespace Orvane
