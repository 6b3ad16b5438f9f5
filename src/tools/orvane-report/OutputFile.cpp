/*
 * Reads whole files for the merges and puts their results in place. Writing has two phases:
 * replaceFiles has writeTemporary fill one temporary per target, and starts renaming only when all
 * of them are complete. The temporaries sit in the targets' own folders because rename cannot move
 * a file between file systems. Failures come back as false with a reason in `error`, and paths in
 * it go through quoted.
 */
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
  // The type is taken from the open descriptor, so it describes the very file that is read below,
  // even if the path is replaced meanwhile.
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
    // A read of 0 bytes is the end of the file; a short read only means another turn.
    if (n == 0) return true;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

// Writes `content` to a fresh temporary beside `path`; its name goes to `temporary`.
bool writeTemporary(const std::string& path, std::string_view content, std::string& temporary,
                    std::string& error) {
  temporary = path + ".tmp-XXXXXX";
  // mkstemp replaces the X's in place, so from here on `temporary` holds the real name.
  Quen::Fd fd(::mkstemp(temporary.data()));
  if (!fd) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    temporary.clear();
    return false;
  }
  // The error code comes in as an argument because closing and unlinking may change errno.
  const auto fail = [&](int code) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(code);
    fd.reset();
    ::unlink(temporary.c_str());
    temporary.clear();
    return false;
  };
  // mkstemp makes the file private; a report is as readable as any other file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0) return fail(errno);
  while (!content.empty()) {
    const ssize_t n = Quen::retryOnEintr([&] { return ::write(fd.get(), content.data(), content.size()); });
    if (n < 0) return fail(errno);
    // write may take only part of the data; the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts. release gives up
  // ownership first, so that the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return fail(errno);
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view content, std::string& error) {
  return replaceFiles({{path, content}}, error);
}

bool replaceFiles(const std::vector<std::pair<std::string, std::string_view>>& files, std::string& error) {
  std::vector<std::string> temporaries;
  const auto undo = [&] {
    for (const std::string& temporary : temporaries) ::unlink(temporary.c_str());
    return false;
  };
  for (const auto& [path, content] : files) {
    struct stat st {};
    // A rename onto a folder would fail only in the second phase, perhaps after other files were
    // replaced, so it is refused here.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = "cannot write " + quoted(path) + ": " + std::strerror(EISDIR);
      return undo();
    }
    std::string temporary;
    if (!writeTemporary(path, content, temporary, error)) return undo();
    temporaries.push_back(std::move(temporary));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(temporaries[i].c_str(), files[i].first.c_str()) == 0) continue;
    error = "cannot write " + quoted(files[i].first) + ": " + std::strerror(errno);
    for (std::size_t k = i; k < temporaries.size(); ++k) ::unlink(temporaries[k].c_str());
    return false;
  }
  return true;
}

}  // namespace OrvaneReport
