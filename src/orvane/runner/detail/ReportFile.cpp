#include <orvane/runner/detail/ReportFile.h>

#include <orvane/logs/MsgType.h>

#include <orvane/utils/StringUtils.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane::Runner::Detail {

std::string quoted(std::string_view text) {
  return '"' + Utils::escapeControls(std::string(text)) + '"';
}

namespace {

// Whether a write to the file can raise a signal that would end the process: SIGPIPE
// for a pipe or a socket, SIGXFSZ under a file-size limit.
bool writesCanSignal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return true;
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

bool openReport(const std::string& path, int flags, bool regularOnly, const char* what,
                Quen::Fd& fd, std::string& error, bool* created, bool* canSignal) {
  return openReportAt(AT_FDCWD, path, path, flags, regularOnly, what, fd, error, created, canSignal);
}

bool openReportAt(int dir, const std::string& name, const std::string& shown, int flags,
                  bool regularOnly, const char* what, Quen::Fd& fd, std::string& error,
                  bool* created, bool* canSignal) {
  if (created != nullptr) *created = false;
  const auto fail = [&](const char* reason) {
    error = std::string("cannot write the ") + what + " " + quoted(shown) + ": " + reason;
    fd.reset();
    return false;
  };
  if (name.empty()) return fail("the path is empty");
  // O_NONBLOCK only for the open itself: a FIFO without a reader then fails at once
  // (ENXIO) instead of hanging the run before its first test.
  const auto openWith = [&](int how) {
    fd.reset(Quen::retryOnEintr(
        [&] { return ::openat(dir, name.c_str(), how | O_CLOEXEC | O_NONBLOCK, 0666); }));
  };
  if (created != nullptr && (flags & O_CREAT) != 0) {
    // First without creating, so that a file made here is known to be ours. A link
    // that points nowhere fails both that and an exclusive create; it is opened as
    // given, creating its target, which is then not counted as ours.
    openWith(flags & ~O_CREAT);
    if (!fd && errno == ENOENT) {
      openWith(flags | O_EXCL);
      *created = static_cast<bool>(fd);
      if (!fd && errno == EEXIST) openWith(flags);
    }
  } else {
    openWith(flags);
  }
  if (!fd) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  if (regularOnly && !S_ISREG(st.st_mode)) return fail("not a regular file");
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return fail(std::strerror(errno));
  if (canSignal != nullptr) *canSignal = writesCanSignal(st);
  return true;
}

namespace {

// A report that cannot be written must fail its write, not end the process: SIGPIPE
// (the reader of a pipe went away) and SIGXFSZ (a file-size limit) are held back for
// this thread while it writes, and the one a failed write raised is taken back before
// they are let through again. A signal that the thread already blocked stays its own.
class QuietWrite {
 public:
  explicit QuietWrite(bool active) : mActive(active) {
    if (!mActive) return;
    sigemptyset(&mHeld);
    sigaddset(&mHeld, SIGPIPE);
    sigaddset(&mHeld, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &mHeld, &mBefore);
  }
  QuietWrite(const QuietWrite&) = delete;
  QuietWrite& operator=(const QuietWrite&) = delete;
  ~QuietWrite() {
    if (!mActive) return;
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &mBefore, nullptr);
    errno = saved;
  }
  /// After a write that failed with `error`.
  void failed(int error) {
    const int signal = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    if (!mActive || signal == 0 || sigismember(&mBefore, signal)) return;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    const struct timespec now {};
    (void)Quen::retryOnEintr([&] { return ::sigtimedwait(&one, nullptr, &now); });
    errno = error;
  }

 private:
  bool mActive;
  sigset_t mHeld;
  sigset_t mBefore;
};

}  // namespace


bool openFolder(const std::string& path, Quen::Fd& fd) {
  fd.reset(Quen::retryOnEintr(
      [&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  return static_cast<bool>(fd);
}

void abandonReport(const std::string& path, Quen::Fd& fd, bool& created) {
  fd.reset();
  if (created) ::unlink(path.c_str());
  created = false;
}

bool writeAll(int fd, std::string_view data, std::size_t* written, bool canSignal) {
  if (written != nullptr) *written = 0;
  QuietWrite quiet(canSignal);
  while (!data.empty()) {
    const ssize_t n = Quen::retryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      quiet.failed(errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    if (written != nullptr) *written += static_cast<std::size_t>(n);
  }
  return true;
}

void dropPartialAppend(int fd, std::size_t written) {
  if (written == 0) return;
  struct stat st {};
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != end ||
      static_cast<std::size_t>(end) < written)
    return;
  (void)Quen::retryOnEintr([&] { return ::ftruncate(fd, end - static_cast<off_t>(written)); });
}

bool pwriteAll(int fd, std::string_view data, off_t offset, bool canSignal) {
  QuietWrite quiet(canSignal);
  while (!data.empty()) {
    const ssize_t n =
        Quen::retryOnEintr([&] { return ::pwrite(fd, data.data(), data.size(), offset); });
    if (n < 0) {
      quiet.failed(errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

void truncateReport(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    (void)Quen::retryOnEintr([&] { return ::ftruncate(fd, 0); });
}

void noteOnStderr(const std::string& line) {
  std::string text = line;
  text += '\n';
  (void)writeAll(STDERR_FILENO, text);
}

void appendUnsigned(std::string& out, unsigned long long value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void appendSigned(std::string& out, long long value) {
  if (value < 0) {
    out.push_back('-');
    appendUnsigned(out, 0ULL - static_cast<unsigned long long>(value));
  } else {
    appendUnsigned(out, static_cast<unsigned long long>(value));
  }
}

void appendSeconds(std::string& out, double seconds, int decimals) {
  static constexpr double cap = 999999999.0;  // 31 years: nine integer digits at most
  unsigned long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (seconds > cap) seconds = cap;
  const auto scaled = static_cast<unsigned long long>(std::llround(seconds * static_cast<double>(scale)));
  appendUnsigned(out, scaled / scale);
  if (decimals == 0) return;
  out.push_back('.');
  unsigned long long fraction = scaled % scale;
  char digits[20];
  for (int i = decimals - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, static_cast<std::size_t>(decimals));
}

const char* logTypeLabel(int type) {
  switch (type) {
    case Logs::DEBUG: return "DEBUG";
    case Logs::INFO: return "INFO";
    case Logs::WARNING: return "WARNING";
    case Logs::ERROR: return "ERROR";
    default: return nullptr;
  }
}

}  // namespace Orvane::Runner::Detail
