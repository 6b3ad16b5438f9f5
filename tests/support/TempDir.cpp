/*
 * Creates uniquely named directories for tests, reads and writes files, and deletes whole trees
 * depth first. TempDir's destructor hands its path to removeTree(), which returns quietly when the
 * path does not exist.
 */
#include "support/TempDir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Orvane::TestSupport {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp() replaces the six X characters in place,
  // so the string must be writable.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = pattern;
}

TempDir::~TempDir() { removeTree(mPath); }

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string path = mPath + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

void removeTree(const std::string& path) {
  struct stat info;
  // lstat() does not follow links, so a symbolic link to a directory is itself unlinked and its
  // target stays untouched.
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        removeTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace Orvane::TestSupport
