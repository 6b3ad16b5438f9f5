// The line reader: whole lines up to its limit, what it keeps of a terminator, and the
// kinds of file it refuses before reading.
#include "support/TempDir.h"

#include <orvane/utils/LineReader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Utils::FileSystem::LineReader;
using Failure = LineReader::Failure;
using Lines = std::vector<std::string>;

// Every line the reader gives, and how it stopped.
struct ReadResult {
  Lines lines;
  Failure failure;
};

// Drains the reader. The failure is asked for only after readLine has returned false, when NONE
// means that the end of the file was reached.
ReadResult readAll(LineReader& reader) {
  ReadResult result;
  std::string line;
  while (reader.readLine(line)) result.lines.push_back(line);
  EXPECT_EQ(line, "") << "a line is left behind when reading stops";
  result.failure = reader.failure();
  return result;
}

// One file content, the limit it is read with, and the lines and failure that should result. The
// limit counts a line's bytes without its terminator.
struct LinesCase {
  const char* name;
  std::string content;
  std::size_t maxLine;
  Lines lines;
  Failure failure;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class LineReaderLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineReaderLinesTest, DeliversTheLinesAndStopsAsExpected) {
  const LinesCase& c = GetParam();
  TempDir dir;
  LineReader reader(c.maxLine);
  ASSERT_TRUE(reader.open(dir.write("lines", c.content))) << reader.reason();
  const ReadResult result = readAll(reader);
  EXPECT_EQ(result.lines, c.lines);
  EXPECT_EQ(result.failure, c.failure);
  // The reason names the configured limit, not the length of the offending line.
  if (c.failure == Failure::LINE_TOO_LONG) {
    EXPECT_EQ(reader.reason(), "has a line longer than " + std::to_string(c.maxLine) + " bytes");
  }
}

// The default limit and a line of exactly that length, to which the cases add one byte to go over
// it.
const std::size_t kLimit = LineReader::DEFAULT_MAX_LINE;
const std::string sAtLimit(kLimit, 'l');

// Thousands of lines of all lengths, so that line feeds fall on every side of the
// reader's read boundaries.
std::string manyLines(Lines& lines) {
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
    // Every third line ends with CR LF, so a read boundary may also fall between the two bytes.
    content += lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  return content;
}
// The order of definition matters: manyLines fills sManyLines while sManyLinesContent is being
// initialised, and the table below copies both. Within one source file such initialisers run from
// top to bottom.
Lines sManyLines;
const std::string sManyLinesContent = manyLines(sManyLines);

// "abcd\r\n" passes a limit of 4 because its CR belongs to the terminator, while "abcd\r" at the
// end of the file keeps the CR and has 5 bytes. Lines before an overlong one are still delivered,
// those after it are not. The text with a NUL is built with its length, as a plain literal would
// end there.
const LinesCase sLinesCases[] = {
    {"EmptyFileHasNoLine", "", 4, {}, Failure::NONE},
    {"LineFeedsEndLines", "ab\ncd\n", 4, {"ab", "cd"}, Failure::NONE},
    {"EmptyLinesAreLines", "\n\n", 4, {"", ""}, Failure::NONE},
    {"CrLfIsDroppedWhole", "ab\r\ncd\r\n", 4, {"ab", "cd"}, Failure::NONE},
    {"OnlyTheLastCrBeforeTheLineFeedIsDropped", "ab\r\r\n", 4, {"ab\r"}, Failure::NONE},
    {"CrInsideALineIsKept", "a\rb\n", 4, {"a\rb"}, Failure::NONE},
    {"LastLineWithoutTerminator", "ab\ncd", 4, {"ab", "cd"}, Failure::NONE},
    {"UnterminatedLastLineKeepsItsCr", "ab\r", 4, {"ab\r"}, Failure::NONE},
    {"NulIsPartOfTheLine",
     std::string("up\0per\n", 7),
     8,
     {std::string("up\0per", 6)},
     Failure::NONE},
    {"LineAtTheLimit", "abcd\n", 4, {"abcd"}, Failure::NONE},
    {"LineAtTheLimitWithCrLf", "abcd\r\n", 4, {"abcd"}, Failure::NONE},
    {"UnterminatedLineAtTheLimit", "abcd", 4, {"abcd"}, Failure::NONE},
    {"LineOverTheLimitStopsTheReading", "ab\nabcde\nzz\n", 4, {"ab"}, Failure::LINE_TOO_LONG},
    {"CrKeptByAnUnterminatedLineCounts", "abcd\r", 4, {}, Failure::LINE_TOO_LONG},
    {"UnterminatedLineOverTheLimit", "abcde", 4, {}, Failure::LINE_TOO_LONG},
    {"DefaultLimitLineSpansReads", sAtLimit + "\r\nx\n", kLimit, {sAtLimit, "x"}, Failure::NONE},
    {"DefaultLimitLongerLine", "x\n" + sAtLimit + "l\n", kLimit, {"x"}, Failure::LINE_TOO_LONG},
    {"ManyLinesAcrossReads", sManyLinesContent, kLimit, sManyLines, Failure::NONE},
};

INSTANTIATE_TEST_SUITE_P(Utils, LineReaderLinesTest, ::testing::ValuesIn(sLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is read from what is not a regular file or a pipe: a FIFO without a writer
// would block, a device such as /dev/zero would never end.
struct RefusedCase {
  const char* name;
  // A function rather than a path, because most paths depend on the temporary directory that the
  // test creates. Lambdas without captures convert to this pointer type.
  std::string (*make)(const TempDir& dir);
  Failure failure;
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LineReaderRefusesTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LineReaderRefusesTest, OpenFailsWithTheReason) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  LineReader reader;
  EXPECT_FALSE(reader.open(c.make(dir)));
  EXPECT_EQ(reader.failure(), c.failure);
  EXPECT_EQ(reader.reason(), c.reason);
  // Filled beforehand to show that readLine clears the line even when no file was opened.
  std::string line = "stale";
  EXPECT_FALSE(reader.readLine(line));
  EXPECT_EQ(line, "");
}

// Only the missing file counts as CANNOT_OPEN, with the system's own error text. The others exist
// and are NOT_READABLE, with a reason that names their kind.
const RefusedCase sRefusedCases[] = {
    {"Missing", [](const TempDir& dir) { return dir.path() + "/missing"; }, Failure::CANNOT_OPEN,
     "cannot be opened: No such file or directory"},
    {"Directory", [](const TempDir& dir) { return dir.path(); }, Failure::NOT_READABLE,
     "is a directory, not a regular file or a pipe"},
    {"Device", [](const TempDir&) { return std::string("/dev/zero"); }, Failure::NOT_READABLE,
     "is a device, not a regular file or a pipe"},
    {"NamedFifoWithoutWriter",
     [](const TempDir& dir) {
       const std::string path = dir.path() + "/fifo";
       // ASSERT cannot be used here, since it returns without a value and this lambda has to
       // return the path.
       EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     Failure::NOT_READABLE, "is a named FIFO, not a regular file or a pipe"},
};

INSTANTIATE_TEST_SUITE_P(Utils, LineReaderRefusesTest, ::testing::ValuesIn(sRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe reached by name, as /dev/stdin or a shell's <(...) give one, is read to its
// end, its writer gone or not.
TEST(LineReaderPipeTest, PipeReachedThroughDevFdIsRead) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = "first\r\nsecond\nlast";
  // The text is far smaller than a pipe's buffer, so the write completes although nobody reads
  // yet.
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  LineReader reader;
  // The test closes its own read end right afterwards, so the reader must hold a descriptor of its
  // own for the pipe.
  const bool opened = reader.open("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  std::string line;
  // The first line is read while the write end is still open, the rest after it is closed. Without
  // that close the reader would wait for more data instead of finding the end.
  const bool firstRead = opened && reader.readLine(line);
  ::close(ends[1]);
  // Checked only after both ends are closed, so that a failure here does not leave them open.
  ASSERT_TRUE(opened) << reader.reason();
  ASSERT_TRUE(firstRead) << reader.reason();
  EXPECT_EQ(line, "first");
  const ReadResult rest = readAll(reader);
  EXPECT_EQ(rest.lines, (Lines{"second", "last"}));
  EXPECT_EQ(rest.failure, Failure::NONE);
}

// A failing read is a failure, not the end of a shorter file. Reading /proc/self/mem
// from offset 0 fails with EIO, as address 0 is never mapped.
TEST(LineReaderErrorTest, ReadErrorIsNotTheEndOfTheFile) {
  LineReader reader;
  // A system that does not let this file be opened skips the test instead of failing it.
  if (!reader.open("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem: " << reader.reason();
  const ReadResult result = readAll(reader);
  EXPECT_EQ(result.lines, Lines{});
  EXPECT_EQ(result.failure, Failure::READ_ERROR);
  EXPECT_EQ(reader.reason(), "cannot be read: Input/output error");
}

// "abc" exceeds the limit of 2 and leaves a failure behind. The second open must clear the failure
// and its reason and give nothing of the first file, while "ab" just fits.
TEST(LineReaderReuseTest, OpeningAgainAfterAFailureStartsAfresh) {
  TempDir dir;
  LineReader reader(2);
  ASSERT_TRUE(reader.open(dir.write("long", "abc\n")));
  EXPECT_EQ(readAll(reader).failure, Failure::LINE_TOO_LONG);
  ASSERT_TRUE(reader.open(dir.write("short", "ab\n")));
  const ReadResult result = readAll(reader);
  EXPECT_EQ(result.lines, Lines{"ab"});
  EXPECT_EQ(result.failure, Failure::NONE);
  EXPECT_EQ(reader.reason(), "");
}

}  // namespace
}  // namespace Orvane::TestSupport
