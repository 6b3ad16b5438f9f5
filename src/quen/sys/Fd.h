#pragma once

// The system-call boundary of libquen, its programs and the simulator: one owning
// descriptor type and one EINTR helper, so that no failure path closes by hand and no
// call site writes its own retry loop.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Quen {

/// Owns one descriptor and closes it once. close() is never retried on EINTR: on Linux
/// the descriptor is released even when close reports it.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : mFd(fd) {}
  Fd(Fd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return mFd; }
  bool valid() const noexcept { return mFd >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  /// Gives up ownership without closing.
  int release() noexcept { return std::exchange(mFd, -1); }

  /// Closes the descriptor held now (if any) and takes `fd`.
  void reset(int fd = -1) noexcept {
    int old = std::exchange(mFd, fd);
    if (old >= 0) {
      int saved = errno;
      ::close(old);
      errno = saved;
    }
  }

 private:
  int mFd;
};

/// Calls `f` until it does not fail with EINTR; returns its last result, with errno as
/// that call left it.
template <typename F>
auto retryOnEintr(F f) -> decltype(f()) {
  decltype(f()) result;
  do {
    result = f();
  } while (result == -1 && errno == EINTR);
  return result;
}

/// Opens a pipe with pipe2 `flags` into `readEnd` and `writeEnd`; false with errno set
/// and both left as they were.
inline bool makePipe(Fd& readEnd, Fd& writeEnd, int flags) {
  int ends[2];
  if (::pipe2(ends, flags) != 0) return false;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return true;
}

/// Opens a connected pair of Unix sockets of `type` (flags such as SOCK_CLOEXEC may be
/// or'ed in); false with errno set and both left as they were.
inline bool makeSocketPair(int type, Fd& first, Fd& second) {
  int ends[2];
  if (::socketpair(AF_UNIX, type, 0, ends) != 0) return false;
  first.reset(ends[0]);
  second.reset(ends[1]);
  return true;
}

}  // namespace Quen
