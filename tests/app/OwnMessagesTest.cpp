// The framework's own errors in a batch run: they reach standard error when nothing
// listens to the application log, reach a client's listener once and only there, keep
// the whole tag, and show control characters escaped.
#include "TestApp.h"

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/app/Batch.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Lines = std::vector<std::string>;

// A whole application on the framework's batch controller, with the tests "t1" and
// "upper" registered when the controller is made.
class BatchApp : public TestApp {
 public:
  BatchApp(int argc, char** argv) : TestApp(argc, argv) { tests = {&mT1, &mUpper}; }

 protected:
  void createBatchAppCtrl() override {
    MinimalApp::registerTests();
    mAppCtrl = new AppCtrl::Batch;
  }

 private:
  FixedTagTest mT1{"t1", "g1", "f1"};
  FixedTagTest mUpper{"upper", "strings", "text"};
};

// In the arguments and the expected text, DIR stands for a fresh folder, which holds
// the file "state" with `stateFile` in it.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string stateFile;
  int status;
  std::string err;  // with nothing listening to the application log
  Lines logged;     // what a client's listener gets instead; stderr then has only the rest
  std::string errWithListener;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::string withDir(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("DIR"); at != std::string::npos;
       at = text.find("DIR", at + dir.size()))
    text.replace(at, 3, dir);
  return text;
}

struct Outcome {
  int status;
  std::string err;
  Lines logged;
};

Outcome runApp(const RunCase& c, bool clientListens) {
  TempDir dir;
  dir.write("state", c.stateFile);
  std::vector<std::string> words{"prog", "--batch"};
  for (const std::string& arg : c.args) words.push_back(withDir(arg, dir.path()));
  ArgvBuilder args(words);
  BatchApp app(args.argc(), args.argv());
  RecordingListener recorder;
  if (clientListens) app.log().addListener(&recorder);
  StderrCapture capture;
  Outcome outcome{app.main(), capture.release(), recorder.lines()};
  if (clientListens) app.log().removeListener(&recorder);
  // The folder's name goes back to DIR, to compare with the case's text.
  const std::string& path = dir.path();
  for (std::size_t at = outcome.err.find(path); at != std::string::npos;
       at = outcome.err.find(path, at + 3))
    outcome.err.replace(at, path.size(), "DIR");
  return outcome;
}

class OwnMessagesTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(OwnMessagesTest, ReachStandardErrorWhenNothingListens) {
  const Outcome outcome = runApp(GetParam(), false);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.err, GetParam().err);
}

TEST_P(OwnMessagesTest, ReachAClientsListenerOnceAndNotStandardError) {
  const Outcome outcome = runApp(GetParam(), true);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.logged, GetParam().logged);
  EXPECT_EQ(outcome.err, GetParam().errWithListener);
}

const std::string sNulLine("upper\0junk", 10);

const RunCase sRunCases[] = {
    {"UnknownTag", {"-t", "x"}, "", 1, "[ERROR] Unknown tag: x\n", {"[ERROR] Unknown tag: x"}, ""},
    {"NoSelection",
     {},
     "",
     0,
     "[ERROR] Please specify one or more tags that contain tests.\n\n",
     {"[ERROR] Please specify one or more tags that contain tests."},
     "\n"},
    // The whole line is the tag, not the known test before the NUL byte.
    {"StateFileLineWithANulByte",
     {"-f", "DIR/state"},
     "t1\n" + sNulLine + "\n",
     1,
     "[ERROR] Unknown tag: upper\\x00junk\n",
     {"[ERROR] Unknown tag: upper\\x00junk"},
     ""},
    // A tag that would set the terminal's title is shown escaped.
    {"TagWithControlCharacters",
     {"-t", "\x1b]0;x\x07"},
     "",
     1,
     "[ERROR] Unknown tag: \\x1b]0;x\\x07\n",
     {"[ERROR] Unknown tag: \\x1b]0;x\\x07"},
     ""},
    {"StateFileLineWithControlCharacters",
     {"-f", "DIR/state"},
     "a\tb\x7f\n",
     1,
     "[ERROR] Unknown tag: a\\tb\\x7f\n",
     {"[ERROR] Unknown tag: a\\tb\\x7f"},
     ""},
    // Written to standard error directly, whoever listens; the start fails.
    {"StateFileNameWithControlCharacters",
     {"-f", "DIR/no\x1b[2Jfile"},
     "",
     1,
     "The state-file \"DIR/no\\x1b[2Jfile\" cannot be opened.\n",
     {},
     "The state-file \"DIR/no\\x1b[2Jfile\" cannot be opened.\n"},
    // During the start the start-up filter shows it, and a listener gets it as well.
    {"MalformedTagArgument",
     {"--tag=-\x1b]0;x\x07"},
     "",
     1,
     "[ERROR] Malformed argument to tag option: -\\x1b]0;x\\x07\n",
     {"[ERROR] Malformed argument to tag option: -\\x1b]0;x\\x07"},
     "[ERROR] Malformed argument to tag option: -\\x1b]0;x\\x07\n"},
};

INSTANTIATE_TEST_SUITE_P(App, OwnMessagesTest, ::testing::ValuesIn(sRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
