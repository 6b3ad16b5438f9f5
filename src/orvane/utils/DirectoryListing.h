#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::Utils::FileSystem {

/// An open directory listing that yields entry names in the order the system
/// gives them, "." and ".." included. Closed by close() or the destructor.
class ORVANE_API DirectoryListing {
 public:
  DirectoryListing() = default;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  /// False when `path` is not a directory that may be listed.
  bool open(const std::string& path);
  /// The next entry's name; false at the end of the listing or on an error.
  bool next(std::string& name);
  void close();

 private:
  void* mHandle = nullptr;
};

}  // namespace Orvane::Utils::FileSystem
