#include <orvane/utils/DirectoryListing.h>
#include <orvane/utils/FileSystem.h>
#include <orvane/utils/LineReader.h>

#include <Fd.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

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

namespace {

// Bytes asked of the file per read. A line longer than this spans several reads.
constexpr std::size_t kReadChunk = 16 * 1024;

// Every anonymous pipe lives on the one file system of pipes, and a named FIFO on the
// file system of its folder; a pipe made here shows which device that is.
bool isAnonymousPipe(const struct stat& info) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const Quen::Fd readEnd(ends[0]);
  const Quen::Fd writeEnd(ends[1]);
  struct stat pipeInfo;
  return ::fstat(readEnd.get(), &pipeInfo) == 0 && pipeInfo.st_dev == info.st_dev;
}

// Why a file of this kind is not read, or nothing when it is.
const char* refusal(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return nullptr;
  if (S_ISFIFO(info.st_mode))
    return isAnonymousPipe(info) ? nullptr : "is a named FIFO, not a regular file or a pipe";
  if (S_ISDIR(info.st_mode)) return "is a directory, not a regular file or a pipe";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    return "is a device, not a regular file or a pipe";
  if (S_ISSOCK(info.st_mode)) return "is a socket, not a regular file or a pipe";
  return "is not a regular file or a pipe";
}

std::string readFailure(int error) {
  return std::string("cannot be read: ") + std::strerror(error);
}

}  // namespace

LineReader::LineReader(std::size_t maxLine) : mMaxLine(maxLine) {}

LineReader::~LineReader() { close(); }

bool LineReader::open(const std::string& path) {
  close();
  // Without O_NONBLOCK, opening a FIFO waits until something opens it for writing.
  Quen::Fd fd(
      Quen::retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd)
    return fail(Failure::CANNOT_OPEN, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(Failure::READ_ERROR, readFailure(errno));
  if (const char* why = refusal(info)) return fail(Failure::NOT_READABLE, why);
  // A pipe is read to its end however slowly its writer goes.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(Failure::READ_ERROR, readFailure(errno));
  mFd = fd.release();
  return true;
}

bool LineReader::readLine(std::string& line) {
  line.clear();
  if (mFd < 0 || mFailure != Failure::NONE) return false;
  try {
    std::size_t scanned = 0;  // bytes after mStart known to hold no line feed
    for (;;) {
      const std::size_t newline = mBuffer.find('\n', mStart + scanned);
      if (newline != std::string::npos) {
        std::size_t end = newline;
        if (end > mStart && mBuffer[end - 1] == '\r') --end;
        if (end - mStart > mMaxLine) break;
        line.assign(mBuffer, mStart, end - mStart);
        mStart = newline + 1;
        return true;
      }
      scanned = mBuffer.size() - mStart;
      // One byte over the limit may still be the '\r' of a "\r\n".
      if (scanned > 0 && scanned - 1 > mMaxLine) break;
      if (mAtEnd) {
        if (scanned == 0 || scanned > mMaxLine) break;
        // A last line without terminator is taken as it is, a final '\r' included.
        line.assign(mBuffer, mStart, scanned);
        mStart = mBuffer.size();
        return true;
      }
      if (!fill()) return false;
    }
  } catch (const std::bad_alloc&) {
    line.clear();
    return fail(Failure::READ_ERROR, readFailure(ENOMEM));
  }
  if (mAtEnd && mStart == mBuffer.size()) return false;
  return fail(Failure::LINE_TOO_LONG,
              "has a line longer than " + std::to_string(mMaxLine) + " bytes");
}

void LineReader::close() {
  if (mFd >= 0) {
    const Quen::Fd released(std::exchange(mFd, -1));
  }
  mAtEnd = false;
  mBuffer.clear();
  mBuffer.shrink_to_fit();
  mStart = 0;
  mFailure = Failure::NONE;
  mReason.clear();
}

bool LineReader::fill() {
  mBuffer.erase(0, mStart);
  mStart = 0;
  const std::size_t held = mBuffer.size();
  mBuffer.resize(held + kReadChunk);
  const ssize_t got = Quen::retryOnEintr([&] { return ::read(mFd, &mBuffer[held], kReadChunk); });
  const int error = errno;
  mBuffer.resize(held + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0) return fail(Failure::READ_ERROR, readFailure(error));
  if (got == 0) mAtEnd = true;
  return true;
}

bool LineReader::fail(Failure failure, const std::string& reason) {
  mFailure = failure;
  mReason = reason;
  return false;
}

}  // namespace Orvane::Utils::FileSystem
