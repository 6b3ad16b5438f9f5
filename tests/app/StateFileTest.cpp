// Reading state files: lines are tags, taken whole and unchanged.
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/app/StateFile.h>

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>

namespace Orvane::TestSupport {
namespace {

using Tags = std::list<std::string>;

struct StateFileCase {
  const char* name;
  std::string content;
  Tags tags;
};

void PrintTo(const StateFileCase& c, std::ostream* os) { *os << c.name; }

class StateFileTest : public ::testing::TestWithParam<StateFileCase> {};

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

const std::string sLong(5000, 'x');
const std::string sAtBuffer(1023, 'b');
const std::string sBeyondBuffer(1025, 'c');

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
};

INSTANTIATE_TEST_SUITE_P(App, StateFileTest, ::testing::ValuesIn(sStateFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace Orvane::TestSupport
