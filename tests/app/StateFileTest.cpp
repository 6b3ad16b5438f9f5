// Reading state files: lines are tags, taken whole and unchanged, up to a limit.
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/app/StateFile.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>

namespace Orvane::TestSupport {
namespace {

using Tags = std::list<std::string>;

// The bytes of a file and the tags they must add, without the entry that the list holds
// beforehand.
struct StateFileCase {
  const char* name;
  std::string content;
  Tags tags;
};

void PrintTo(const StateFileCase& c, std::ostream* os) { *os << c.name; }

class StateFileTest : public ::testing::TestWithParam<StateFileCase> {};

// The list starts with "kept", so a reader that replaced or cleared the list would fail, even for
// the empty file, where "kept" must be all that remains.
TEST_P(StateFileTest, AppendsEveryLineAfterWhatTheListHeld) {
  const StateFileCase& c = GetParam();
  TempDir dir;
  StateFile file(dir.write("state", c.content));
  Tags tags{"kept"};
  ASSERT_TRUE(file.readInto(tags));
  Tags expected{"kept"};
  expected.insert(expected.end(), c.tags.begin(), c.tags.end());
  EXPECT_EQ(tags, expected);
}

// These strings must stand above the tables that use them: objects at namespace scope in one file
// are initialized in the order of their definitions.
const std::string sLong(5000, 'x');
// 65536 bytes, exactly the longest line that is accepted; the refused cases add one or two bytes
// to it.
const std::string sAtLimit(64 * 1024, 'm');
// 1023 and 1025 bytes, one below and one above 1024, so both lines must come through whole.
const std::string sAtBuffer(1023, 'b');
const std::string sBeyondBuffer(1025, 'c');

// Strings with a NUL byte are built with an explicit length, as the plain constructor would stop
// at the NUL: "up", NUL, "per", newline, "next", newline make 12 bytes. In the last row the first
// line is 65536 bytes plus CR and LF, which shows that the terminator does not count towards the
// limit, and the second line ends with the file.
const StateFileCase sStateFileCases[] = {
    {"EmptyFileSelectsNothing", "", {}},
    {"OneTagPerLine", "a\nb\na\n", {"a", "b", "a"}},
    {"EmptyLineIsAnEmptyTag", "first\n\nthird\n", {"first", "", "third"}},
    {"BlanksAreKept", " spaced \n\tx\n", {" spaced ", "\tx"}},
    {"LastLineWithoutTerminator", "a\nb", {"a", "b"}},
    {"LongLineStaysOneTag", sLong + "\nnext\n", {sLong, "next"}},
    {"LineFillingTheOldBuffer",
     sAtBuffer + "\n" + sBeyondBuffer + "\n",
     {sAtBuffer, sBeyondBuffer}},
    {"HashIsNotAComment", "# not a comment\n", {"# not a comment"}},
    // No one can type a tag that ends in a carriage return, so a CRLF file means
    // the tags without it; one inside a line stays.
    {"CrLfTerminatorsAreDropped", "a\r\nb\r\n", {"a", "b"}},
    {"CarriageReturnInsideALineIsKept", "a\rb\n", {"a\rb"}},
    {"NulByteIsPartOfTheTag",
     std::string("up\0per\nnext\n", 12),
     {std::string("up\0per", 6), "next"}},
    {"LineAtTheLimitIsOneTag", sAtLimit + "\r\n" + sAtLimit, {sAtLimit, sAtLimit}},
};

INSTANTIATE_TEST_SUITE_P(App, StateFileTest, ::testing::ValuesIn(sStateFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder exists but the file was never created, so opening fails; the single line on standard
// error carries no reason after it.
TEST(StateFileErrorTest, UnopenableFileIsReportedOnStderrAndChangesNothing) {
  TempDir dir;
  const std::string name = dir.path() + "/missing";
  StateFile file(name);
  Tags tags{"kept"};
  StderrCapture capture;
  EXPECT_FALSE(file.readInto(tags));
  EXPECT_EQ(capture.release(), "The state-file \"" + name + "\" cannot be opened.\n");
  EXPECT_EQ(tags, Tags{"kept"});
}

// A file that opens but is no state file takes the unopenable file's path: the same
// first line, then a line that says why, and no tag of it is selected.
struct RefusedCase {
  const char* name;
  // Creates the thing to be refused and returns its path. A plain function pointer is enough
  // because the lambdas capture nothing; sAtLimit has static storage and needs no capture.
  std::string (*make)(const TempDir& dir);
  // Just the middle of the second line; the test puts the quoted path before it and the full stop
  // after it.
  const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class StateFileRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(StateFileRefusedTest, IsReportedWithItsReasonAndChangesNothing) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  // Runs before the capture starts, so that only the reader's own output is compared.
  const std::string name = c.make(dir);
  StateFile file(name);
  Tags tags{"kept"};
  StderrCapture capture;
  EXPECT_FALSE(file.readInto(tags));
  EXPECT_EQ(capture.release(), "The state-file \"" + name + "\" cannot be opened.\n\"" + name +
                                   "\" " + c.reason + ".\n");
  EXPECT_EQ(tags, Tags{"kept"});
}

// LongLineAfterGoodOnes is the row that needs care: "a" and "b" are fine, but the third line has
// 65538 bytes, and the test still expects just "kept". Tags must therefore not reach the caller's
// list until the whole file has been accepted.
const RefusedCase sRefusedCases[] = {
    {"Directory", [](const TempDir& dir) { return dir.path(); },
     "is a directory, not a regular file or a pipe"},
    {"EndlessDevice", [](const TempDir&) { return std::string("/dev/zero"); },
     "is a device, not a regular file or a pipe"},
    {"NamedFifo",
     [](const TempDir& dir) {
       const std::string path = dir.path() + "/fifo";
       // Nothing opens the FIFO for writing, so a reader that opened it in the usual blocking way
       // would hang here. EXPECT is used because ASSERT returns without a value, which does not
       // compile in a function that returns a string.
       EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     "is a named FIFO, not a regular file or a pipe"},
    {"LineOverTheLimit", [](const TempDir& dir) { return dir.write("state", sAtLimit + "m\n"); },
     "has a line longer than 65536 bytes"},
    {"LongLineAfterGoodOnes",
     [](const TempDir& dir) { return dir.write("state", "a\nb\n" + sAtLimit + "mm"); },
     "has a line longer than 65536 bytes"},
};

INSTANTIATE_TEST_SUITE_P(App, StateFileRefusedTest, ::testing::ValuesIn(sRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Memory running out or a disk failing must not pass for an empty file.
TEST(StateFileErrorTest, ReadErrorIsReportedAndSelectsNothing) {
  // On Linux this opens like a regular file, but reading from offset 0 fails, since address 0 is
  // not mapped in the process; that gives a read error without a broken disk.
  const std::string name = "/proc/self/mem";
  struct stat info;
  // Systems without this /proc entry cannot provoke the error, so the test is skipped there.
  if (::stat(name.c_str(), &info) != 0) GTEST_SKIP() << "no " << name;
  StateFile file(name);
  Tags tags{"kept"};
  StderrCapture capture;
  EXPECT_FALSE(file.readInto(tags));
  EXPECT_EQ(capture.release(), "The state-file \"" + name + "\" cannot be opened.\n\"" + name +
                                   "\" cannot be read: Input/output error.\n");
  EXPECT_EQ(tags, Tags{"kept"});
}

// Both lines show the control bytes of the name escaped.
TEST(StateFileErrorTest, ReasonShowsControlBytesOfTheNameEscaped) {
  TempDir dir;
  // The name holds an escape byte, a tab and a double quote; a directory is made of it so that the
  // second line, with the reason, appears too.
  const std::string name = dir.path() + "/odd\x1b[1m\t\"dir";
  ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
  StateFile file(name);
  Tags tags;
  StderrCapture capture;
  EXPECT_FALSE(file.readInto(tags));
  // The escape byte becomes \x1b and the tab \t, while the quote is printable and stays as it is.
  const std::string shown = dir.path() + "/odd\\x1b[1m\\t\"dir";
  EXPECT_EQ(capture.release(), "The state-file \"" + shown + "\" cannot be opened.\n\"" + shown +
                                   "\" is a directory, not a regular file or a pipe.\n");
  EXPECT_TRUE(tags.empty());
}

}  // namespace
}  // namespace Orvane::TestSupport
