/*
 * Carries text lines from a forked child to its parent: the child joins them with line feeds, and
 * the parent splits them again once the child has succeeded.
 */
#include "doubles/Unprivileged.h"

#include <Fd.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane::TestSupport {

std::vector<std::string> runUnprivileged(const std::function<std::vector<std::string>()>& work) {
  Quen::Fd readEnd, writeEnd;
  if (!Quen::makePipe(readEnd, writeEnd, O_CLOEXEC)) return {"pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    readEnd.reset();
    // The group goes first, because after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string out;
    for (const std::string& line : work()) out += line + "\n";
    std::size_t written = 0;
    while (written < out.size()) {
      const ssize_t n = Quen::retryOnEintr(
          [&] { return ::write(writeEnd.get(), out.data() + written, out.size() - written); });
      if (n <= 0) ::_exit(4);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  // Without this the parent itself would hold the pipe open, and the read loop would never see its
  // end.
  writeEnd.reset();
  std::string in;
  char buffer[512];
  ssize_t n;
  while ((n = Quen::retryOnEintr([&] { return ::read(readEnd.get(), buffer, sizeof buffer); })) > 0)
    in.append(buffer, static_cast<std::size_t>(n));
  // Waiting comes after reading: a child with more output than the pipe holds would otherwise
  // block for ever.
  int status = 0;
  if (child < 0 || Quen::retryOnEintr([&] { return ::waitpid(child, &status, 0); }) != child ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {"child failed"};
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = in.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(in.substr(start, end - start));
  return lines;
}

}  // namespace Orvane::TestSupport
