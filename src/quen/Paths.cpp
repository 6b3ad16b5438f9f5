/*
 * Works out where the daemon's socket lives, checks that its folder is private to the user, and
 * locates executables. The socket path comes from the environment, with a per-user folder as the
 * fallback. A relative path is joined with the folder that is current at the call, so it must be
 * resolved before the process changes folder. The program search tries its places in a fixed order
 * and stops at the first executable regular file.
 */
#include "Paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef QUEN_INSTALL_BINDIR
#define QUEN_INSTALL_BINDIR "/usr/local/bin"
#endif
#ifndef QUEN_LIB_TO_BINDIR
#define QUEN_LIB_TO_BINDIR "../bin"
#endif

namespace Quen {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info;
  // access with X_OK also succeeds on a folder that may be searched, hence the regular-file test.
  // stat follows symbolic links, so a link to a program counts.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The installation's program folder as seen from the folder of the library (or program)
// that holds this code, so that an installation moved to another prefix, or a build
// tree, still finds its own programs.
std::string programDirBesideLibrary() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&programDirBesideLibrary), &info) == 0 ||
      info.dli_fname == nullptr)
    return std::string();
  // With the default setting, a library at /opt/quen/lib/libquen.so gives /opt/quen/lib/../bin;
  // the dots are left for the kernel to resolve.
  return dirName(info.dli_fname) + "/" + QUEN_LIB_TO_BINDIR;
}

}  // namespace

std::string defaultSocketPath() {
  const char* socket = std::getenv("QUEN_SOCKET");
  // A variable that is set but empty counts as unset.
  if (socket != nullptr && *socket != '\0') return absolutePath(socket);
  return defaultSocketDir() + "/daemon.sock";
}

std::string defaultSocketDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return absolutePath(runtime) + "/quen";
  return "/tmp/quen-" + std::to_string(::geteuid());
}

bool isDefaultSocketDir(const std::string& dir) {
  const std::string wanted = defaultSocketDir();
  const auto lastName = [](const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  // The last component is compared as text and its parent by device and inode. The folder itself
  // therefore need not exist yet, while a relative or linked spelling of the parent still matches.
  // A path ending in a slash has an empty last component and is refused.
  if (lastName(dir).empty() || lastName(dir) != lastName(wanted)) return false;
  struct stat given;
  struct stat expected;
  return ::stat(dirName(dir).c_str(), &given) == 0 &&
         ::stat(dirName(wanted).c_str(), &expected) == 0 && given.st_dev == expected.st_dev &&
         given.st_ino == expected.st_ino;
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
  const std::string cwd = buffer;
  // The root folder already ends in a slash, so joining it the usual way would give "//name".
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::string dirName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool preparePrivateDir(const std::string& dir, bool create, std::string& error) {
  // Only the folder itself is ever made: a mistyped path must not leave a trail of new
  // folders behind.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // A folder that mkdir found already present goes through the same checks as a new one. lstat
  // does not follow a link that is the last component, so such a link fails the directory test.
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT)
      error = "the socket folder " + dir + " does not exist";
    else
      error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "refusing " + dir + ": not a directory";
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    error = "refusing " + dir + ": owned by another user";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "refusing " + dir + ": writable by others";
    return false;
  }
  const std::string parent = dirName(dir);
  struct stat above;
  if (::stat(parent.c_str(), &above) != 0) {
    error = "cannot use " + parent + ": " + std::strerror(errno);
    return false;
  }
  // The sticky bit keeps other writers from renaming `dir`, but never the folder's owner.
  const bool ownerIsOther = above.st_uid != ::geteuid() && above.st_uid != 0;
  // A parent with mode 1777, as /tmp usually has, passes thanks to the sticky bit; with 0777 it is
  // refused.
  const bool othersWrite =
      (above.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (above.st_mode & S_ISVTX) == 0;
  if (othersWrite || (ownerIsOther && (above.st_mode & S_IWUSR) != 0)) {
    error = "refusing " + dir + ": its folder " + parent + " is writable by others";
    return false;
  }
  return true;
}

std::string programDir() {
  char buffer[PATH_MAX];
  // readlink adds no NUL, so the string below is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  return dirName(std::string(buffer, static_cast<std::size_t>(length)));
}

bool takeSocketOption(int argc, char** argv, int& i, std::string& socketPath) {
  const std::string arg = argv[i];
  // As the last argument, the bare option has no value to take; it matches neither prefix below,
  // since both need the equals sign, and the result is false.
  if ((arg == "--socket" || arg == "--quen-socket") && i + 1 < argc) {
    socketPath = argv[++i];
    return true;
  }
  for (const std::string prefix : {"--socket=", "--quen-socket="}) {
    // Searching backwards from position 0 can match only at the start. "--socket=" with nothing
    // after it is still taken and leaves the path empty.
    if (arg.rfind(prefix, 0) == 0) {
      socketPath = arg.substr(prefix.size());
      return true;
    }
  }
  return false;
}

std::string findProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const std::string beside = programDir();
  if (!beside.empty() && isExecutableFile(beside + "/" + name)) return beside + "/" + name;
  const std::string besideLibrary = programDirBesideLibrary();
  if (!besideLibrary.empty() && isExecutableFile(besideLibrary + "/" + name))
    return besideLibrary + "/" + name;
  const std::string installed = std::string(QUEN_INSTALL_BINDIR) + "/" + name;
  if (isExecutableFile(installed)) return installed;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  const std::string dirs = path;
  std::size_t start = 0;
  // The bound includes the size so that a trailing colon yields one more, empty entry, which means
  // the current folder: "/a:" is searched as "/a" and then ".".
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (isExecutableFile(dir + "/" + name)) return dir + "/" + name;
    start = end + 1;
  }
  return std::string();
}

}  // namespace Quen
