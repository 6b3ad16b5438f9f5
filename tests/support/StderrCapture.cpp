/*
 * Points descriptor 2 at a file in the sandbox and keeps a duplicate of the old descriptor, which
 * also marks the capture as running. Releasing stores the final text, then restores the descriptor
 * and deletes the file, so later reads return that stored copy.
 */
#include "support/StderrCapture.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace Orvane::TestSupport {

namespace {
int sCaptureCount = 0;
}

StderrCapture::StderrCapture() {
  mPath = processSandbox() + "/stderr-" + std::to_string(::getpid()) + "-" +
          std::to_string(sCaptureCount++);
  // Text buffered before the capture must still reach the old target.
  std::fflush(stderr);
  std::cerr.flush();
  const int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + mPath);
  mSaved = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() { release(); }

std::string StderrCapture::text() const {
  if (mSaved < 0) return mFinal;
  std::fflush(stderr);
  std::cerr.flush();
  std::ifstream in(mPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string StderrCapture::release() {
  if (mSaved >= 0) {
    // Must run while mSaved is still set, or text() would return the old mFinal.
    mFinal = text();
    ::dup2(mSaved, 2);
    ::close(mSaved);
    mSaved = -1;
    ::unlink(mPath.c_str());
  }
  return mFinal;
}

}  // namespace Orvane::TestSupport
