#include "OutputFile.h"

#include <orvane/utils/StringUtils.h>

#include <Fd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaneReport {

std::string quoted(std::string_view text) {
  return '"' + Orvane::Utils::escapeControls(std::string(text)) + '"';
}

bool readFile(const std::string& path, std::string& content, std::string& error) {
  Quen::Fd fd(Quen::retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    error = quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = quoted(path) + ": not a regular file";
    return false;
  }
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = Quen::retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) {
      error = quoted(path) + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

bool replaceFile(const std::string& path, std::string_view content, std::string& error) {
  std::string temporary = path + ".tmp-XXXXXX";
  Quen::Fd fd(::mkstemp(temporary.data()));
  if (!fd) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  const auto fail = [&](int code) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(code);
    fd.reset();
    ::unlink(temporary.c_str());
    return false;
  };
  // mkstemp makes the file private; a report is as readable as any other file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0) return fail(errno);
  while (!content.empty()) {
    const ssize_t n = Quen::retryOnEintr([&] { return ::write(fd.get(), content.data(), content.size()); });
    if (n < 0) return fail(errno);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    error = "cannot write " + quoted(path) + ": " + std::strerror(code);
    return false;
  }
  return true;
}

}  // namespace OrvaneReport
