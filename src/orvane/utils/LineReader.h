#pragma once

#include <orvane/Export.h>

#include <cstddef>
#include <string>

namespace Orvane::Utils::FileSystem {

/// Reads a text file line by line. A line is delivered whole, without its terminator
/// ("\n", or "\r\n"); a last line without terminator is delivered too. Lines have an
/// upper length, so no input makes the reader hold more than about that much: a longer
/// line ends the reading as a failure instead of being split or cut.
///
/// Only a regular file or a pipe (such as /dev/stdin fed by a pipe, or a shell's
/// process substitution) is read. A directory, a device, a socket or a named FIFO is
/// refused when it is opened, so that neither an endless device nor a FIFO that nobody
/// writes to can stall or swamp the reader.
class ORVANE_API LineReader {
 public:
  /// The longest line delivered by default, in bytes without its terminator.
  static constexpr std::size_t DEFAULT_MAX_LINE = 64 * 1024;

  /// What stopped the reader, if anything.
  enum class Failure {
    NONE,           ///< open, or at the end of the file
    CANNOT_OPEN,    ///< the file could not be opened at all (missing, not permitted)
    NOT_READABLE,   ///< it opened, but is not a regular file or a pipe
    LINE_TOO_LONG,  ///< a line is longer than the reader's limit
    READ_ERROR      ///< reading failed part way
  };

  explicit LineReader(std::size_t maxLine = DEFAULT_MAX_LINE);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  /// False when the file cannot be opened or is not a regular file or a pipe;
  /// failure() and reason() then tell why.
  bool open(const std::string& path);
  /// The next line; false at the end of the file and on a failure, which failure()
  /// tells apart.
  bool readLine(std::string& line);
  void close();

  Failure failure() const { return mFailure; }
  /// Why the reader stopped, in words (empty when it did not fail). It never contains
  /// the file's name.
  const std::string& reason() const { return mReason; }
  std::size_t maxLine() const { return mMaxLine; }

 private:
  bool fill();
  bool fail(Failure failure, const std::string& reason);

  std::size_t mMaxLine;
  int mFd = -1;
  bool mAtEnd = false;
  // Bytes read but not yet delivered start at mStart; the buffer never holds more than
  // one line's limit plus one read.
  std::string mBuffer;
  std::size_t mStart = 0;
  Failure mFailure = Failure::NONE;
  std::string mReason;
};

}  // namespace Orvane::Utils::FileSystem
