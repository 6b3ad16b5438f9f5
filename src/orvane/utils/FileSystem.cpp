#include <orvane/utils/DirectoryListing.h>
#include <orvane/utils/FileSystem.h>
#include <orvane/utils/LineReader.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Orvane::Utils::FileSystem {

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int compare(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return std::strcmp(a, b);
}

DirectoryListing::~DirectoryListing() { close(); }

bool DirectoryListing::open(const std::string& path) {
  close();
  mHandle = ::opendir(path.c_str());
  return mHandle != nullptr;
}

bool DirectoryListing::next(std::string& name) {
  if (mHandle == nullptr) return false;
  errno = 0;
  const dirent* entry = ::readdir(static_cast<DIR*>(mHandle));
  if (entry == nullptr) return false;
  name.assign(entry->d_name);
  return true;
}

void DirectoryListing::close() {
  if (mHandle != nullptr) {
    ::closedir(static_cast<DIR*>(mHandle));
    mHandle = nullptr;
  }
}

LineReader::~LineReader() { close(); }

bool LineReader::open(const std::string& path) {
  close();
  mFile = std::fopen(path.c_str(), "r");
  return mFile != nullptr;
}

bool LineReader::readLine(std::string& line) {
  line.clear();
  if (mFile == nullptr) return false;
  // getline grows its buffer to fit: a line is never split or cut, whatever its length.
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t length = ::getline(&buffer, &capacity, mFile);
  if (length < 0) {
    std::free(buffer);
    return false;
  }
  std::size_t end = static_cast<std::size_t>(length);
  if (end > 0 && buffer[end - 1] == '\n') {
    --end;
    if (end > 0 && buffer[end - 1] == '\r') --end;
  }
  line.assign(buffer, end);
  std::free(buffer);
  return true;
}

void LineReader::close() {
  if (mFile != nullptr) {
    std::fclose(mFile);
    mFile = nullptr;
  }
}

}  // namespace Orvane::Utils::FileSystem
