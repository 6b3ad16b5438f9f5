#pragma once

#include <orvane/Export.h>

#include <cstdio>
#include <string>

namespace Orvane::Utils::FileSystem {

/// Reads a text file line by line. A line is delivered whole, however long, without
/// its terminator ("\n", or "\r\n"); a last line without terminator is delivered too.
class ORVANE_API LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  /// False when the file cannot be opened for reading.
  bool open(const std::string& path);
  /// The next line; false at the end of the file.
  bool readLine(std::string& line);
  void close();

 private:
  std::FILE* mFile = nullptr;
};

}  // namespace Orvane::Utils::FileSystem
