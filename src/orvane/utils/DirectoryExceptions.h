#pragma once

#include <orvane/Export.h>

#include <stdexcept>
#include <string>

namespace Orvane::Utils {

/// Thrown by dirExists() when nothing exists at the path.
class ORVANE_API NonExistentDirException : public std::runtime_error {
 public:
  /// what() is "Non-existent directory: " followed by `path`.
  explicit NonExistentDirException(const std::string& path);
  ~NonExistentDirException() override;

  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

/// Thrown by dirExists() when the path exists but cannot be opened for listing (a
/// file, or a directory that may not be read).
class ORVANE_API UnreadableDirException : public std::runtime_error {
 public:
  /// what() is "Unreadable directory: " followed by `path`.
  explicit UnreadableDirException(const std::string& path);
  ~UnreadableDirException() override;

  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

}  // namespace Orvane::Utils
