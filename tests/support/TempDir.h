#pragma once

#include <string>

namespace Orvane::TestSupport {

/// The whole content of the file at `path`, bytes as they are; empty when it cannot be
/// read.
std::string readFile(const std::string& path);

/// A fresh directory under the system's temporary folder, removed with everything
/// in it when the object dies.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return mPath; }
  /// Writes `content` to the file `name` inside the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string mPath;
};

/// Removes a directory tree; restores permissions first so that tests that made a
/// directory unreadable still clean up.
void removeTree(const std::string& path);

/// The private directory that the test program's main() made for this process:
/// HOME, XDG_RUNTIME_DIR and QUEN_SOCKET all point into it.
const std::string& processSandbox();

}  // namespace Orvane::TestSupport
