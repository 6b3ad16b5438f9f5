// Reads arbitrary bytes as a state file, through the line reader with a small limit
// (picked by the first byte, so that over-long lines are common) and through StateFile
// with its own limit, and checks them against the input itself: every line comes whole
// and within the limit, the lines joined with the terminators they had give back the
// input, a "\r" is dropped only before "\n", and a line over the limit ends the reading
// as a failure, with StateFile then leaving its list alone.
#include <orvane/app/StateFile.h>
#include <orvane/utils/LineReader.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

namespace {

using Orvane::Utils::FileSystem::LineReader;

[[noreturn]] void broken(const char* what, std::size_t at) {
  std::fprintf(stderr, "invariant broken: %s (at byte %zu)\n", what, at);
  std::abort();
}

// The input in a file of its own, removed again when the object dies.
class InputFile {
 public:
  explicit InputFile(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    mPath = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/state_fuzz.XXXXXX";
    const int fd = ::mkstemp(&mPath[0]);
    if (fd < 0) broken("cannot create a temporary file", 0);
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n <= 0) broken("cannot write the temporary file", written);
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { ::unlink(mPath.c_str()); }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

// The length of the line that starts at `at`, as the reader delivers it: up to "\n"
// without a "\r" right before it, or to the end of the input.
std::size_t lineLength(const std::string& input, std::size_t at) {
  const std::size_t newline = input.find('\n', at);
  if (newline == std::string::npos) return input.size() - at;
  return newline - at - (newline > at && input[newline - 1] == '\r' ? 1 : 0);
}

// Walks `lines` over the input; returns where the input goes on after the last line.
std::size_t matchLines(const std::string& input, const std::vector<std::string>& lines,
                       std::size_t limit) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    if (line.size() > limit) broken("a line over the limit was delivered", at);
    if (line.size() != lineLength(input, at) || input.compare(at, line.size(), line) != 0)
      broken("a line is not the input's next line, whole", at);
    at += line.size();
    if (at == input.size()) continue;  // an unterminated last line
    if (input[at] == '\r') ++at;
    if (at >= input.size() || input[at] != '\n') broken("a line ends without its terminator", at);
    ++at;
  }
  return at;
}

void checkReader(const std::string& path, const std::string& input, std::size_t limit) {
  LineReader reader(limit);
  if (!reader.open(path)) broken("a regular file was refused", 0);
  std::vector<std::string> lines;
  std::string line;
  while (reader.readLine(line)) lines.push_back(line);
  if (!line.empty()) broken("a line was left behind when reading stopped", 0);
  const std::size_t at = matchLines(input, lines, limit);
  switch (reader.failure()) {
    case LineReader::Failure::NONE:
      if (at != input.size()) broken("reading ended before the input did", at);
      break;
    case LineReader::Failure::LINE_TOO_LONG:
      if (at >= input.size() || lineLength(input, at) <= limit)
        broken("a line within the limit was called too long", at);
      break;
    default:
      broken("a regular file failed to read", at);
  }
}

void checkStateFile(const std::string& path, const std::string& input) {
  std::vector<std::string> expected;
  bool fits = true;
  for (std::size_t at = 0; at < input.size() && fits;) {
    const std::size_t length = lineLength(input, at);
    fits = length <= LineReader::DEFAULT_MAX_LINE;
    expected.push_back(input.substr(at, length));
    const std::size_t newline = input.find('\n', at);
    at = newline == std::string::npos ? input.size() : newline + 1;
  }
  std::list<std::string> tags{"earlier"};
  const bool read = Orvane::StateFile(path).readInto(tags);
  if (read != fits) broken("the state file's outcome does not match its longest line", 0);
  const std::string first = tags.front();
  tags.pop_front();
  if (first != "earlier") broken("an earlier tag was changed", 0);
  if (!fits && !tags.empty()) broken("a failed state file selected tags", 0);
  if (fits && std::vector<std::string>(tags.begin(), tags.end()) != expected)
    broken("the state file's tags are not its lines", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = 1 + data[0] % 32;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const InputFile file(input);
  checkReader(file.path(), input, limit);
  checkReader(file.path(), input, LineReader::DEFAULT_MAX_LINE);
  checkStateFile(file.path(), input);
  return 0;
}
