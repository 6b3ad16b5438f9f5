#pragma once

#include <string>

namespace Orvane::TestSupport {

/// Redirects the process's standard error (descriptor 2) into a file while it lives;
/// text() returns everything written so far. Both C stdio and iostreams are caught.
class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture();

  std::string text() const;
  /// Restores standard error early and returns what was captured.
  std::string release();

 private:
  int mSaved = -1;
  std::string mPath;
  std::string mFinal;
};

}  // namespace Orvane::TestSupport
