// The transcript and the replays end to end: the probe application runs its TOV tests
// on a live bus against the real simulator; the reports hold each script's lines, and
// a failed test's replay, run by zerithde --run, fails the same way.
#include "doubles/Lines.h"
#include "integration/LiveBus.h"
#include "reports/ReportTools.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const char* const sZerithDir = ORVANE_TEST_BINARY_DIR "/share/zerith";

ProgramRun probe(std::vector<std::string> args) {
  args.insert(args.begin(), builtProgram("orvane_transcript_probe"));
  args.insert(args.begin() + 1, "--batch");
  return runProgram(args, {{"ZERITH_DIR", sZerithDir}, {"NO_COLOR", "1"}});
}


std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TranscriptProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { startDaemon(); }

  std::string path(const std::string& name) const { return mDir.path() + "/" + name; }

  // "TYPE text" of each log line of `tag`'s result in the JSON report.
  std::vector<std::string> logOf(const std::string& json, const std::string& tag) {
    return splitLines(jq(json, "select(.event==\"test_end\" and .tag==\"" + tag +
                              "\")|.log[]|.type+\" \"+.text+\"\\n\""));
  }
  // The failure message of `tag` from "the script failed: " on (its location cut off).
  std::string messageOf(const std::string& json, const std::string& tag) {
    const std::string message = jq(json, "select(.event==\"test_end\" and .tag==\"" + tag + "\")|.message");
    const std::size_t at = message.find("the script failed: ");
    return at == std::string::npos ? message : message.substr(at);
  }

  TempDir mDir;
};

const std::string sMs = "\\([0-9]+\\.[0-9] ms\\)";

TEST_F(TranscriptProcessTest, ReportsHoldEveryScriptWithItsOutcomeAndTime) {
  const std::string json = path("run.jsonl");
  const ProgramRun r = probe({"-t", "tov-pass", "-t", "tov-fail", "-t", "tov-pending", "-t", "tov-long",
                              "--report-json=" + json});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // DEBUG lines: captured for the reports, not shown at the default threshold.
  EXPECT_EQ(r.err.find("tov "), std::string::npos) << r.err;

  EXPECT_THAT(logOf(json, "tov-pass"),
              ElementsAre(MatchesRegex("DEBUG tov [0-9]{4} sent: return sum\\(2, 3\\);"),
                          MatchesRegex("DEBUG tov [0-9]{4} result " + sMs + ": 5")));
  const std::vector<std::string> fail = logOf(json, "tov-fail");
  ASSERT_GE(fail.size(), 4u) << ::testing::PrintToString(fail);
  EXPECT_THAT(fail[0], MatchesRegex("DEBUG tov [0-9]{4} sent: return echo\\(\"a\\\\tb\"\\);"));
  EXPECT_THAT(fail[1], MatchesRegex("DEBUG tov [0-9]{4} result " + sMs + ": a\\\\tb"));
  EXPECT_THAT(fail[2], MatchesRegex("DEBUG tov [0-9]{4} sent: fail\\(\"x\"\\);"));
  EXPECT_THAT(fail[3], MatchesRegex("DEBUG tov [0-9]{4} error " + sMs + ": x"));
  EXPECT_THAT(logOf(json, "tov-pending"),
              ElementsAre(MatchesRegex("DEBUG tov [0-9]{4} sent: return 1;"), MatchesRegex("ERROR .*: left the script pending"),
                          MatchesRegex("DEBUG tov [0-9]{4} pending at the end of the test " + sMs)));
  const std::vector<std::string> longer = logOf(json, "tov-long");
  ASSERT_EQ(longer.size(), 2u);
  // "return len(\"" and 500 of the 600 letters, then the rest counted.
  EXPECT_EQ(longer[0].substr(longer[0].find(": ") + 2),
            "return len(\"" + std::string(500, 'y') + "\xe2\x80\xa6 103 more bytes");
}

TEST_F(TranscriptProcessTest, JUnitReportShowsTheTranscriptToo) {
  const std::string xml = path("run.xml");
  probe({"-t", "tov-fail", "--junit-xml=" + xml});
  const std::string out = xpath(xml, "string(//testcase[@name='tov-fail']/system-out)");
  EXPECT_THAT(out, HasSubstr("sent: fail(\"x\");"));
  EXPECT_THAT(out, ::testing::ContainsRegex("error \\([0-9.]+ ms\\): x"));
}

struct FolderCase {
  const char* name;
  std::vector<std::string> options;  // "@" stands for the test's folder
  std::string replays;               // where the replays go, under the folder
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ReplayFolderProcessTest : public TranscriptProcessTest,
                                public ::testing::WithParamInterface<FolderCase> {};

// A failed test leaves its replay, and running it gives the errors the run saw.
TEST_P(ReplayFolderProcessTest, FailedTestsLeaveAReplayThatFailsTheSameWay) {
  std::vector<std::string> args{"-t", "tov-pass", "-t", "tov-fail", "-t", "tov-syntax", "-t", "plain-fail",
                                "--report-json=" + path("run.jsonl")};
  // The JUnit report's folder must exist; the state folder is made by the run.
  ASSERT_EQ(::mkdir(path("junit").c_str(), 0700), 0);
  for (std::string option : GetParam().options) {
    const std::size_t at = option.find('@');
    if (at != std::string::npos) option.replace(at, 1, mDir.path());
    args.push_back(option);
  }
  const ProgramRun run = probe(args);
  ASSERT_EQ(run.status, 2) << run.out << run.err;
  const std::string folder = path(GetParam().replays);
  const std::vector<std::string> names = entries(folder);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tov-fail.tov"), 1) << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tov-syntax.tov"), 1);
  // A pass, and a failure without any script, leave nothing.
  EXPECT_EQ(std::count(names.begin(), names.end(), "tov-pass.tov"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "plain-fail.tov"), 0);

  const ProgramRun replay =
      runProgram({builtProgram("zerithde"), "--run", folder + "/tov-fail.tov"}, {{"ZERITH_DIR", sZerithDir}});
  EXPECT_EQ(replay.status, 1) << replay.err;
  EXPECT_THAT(splitLines(replay.out), ElementsAre(MatchesRegex("tov [0-9]{4} result: a\\\\tb"),
                                             MatchesRegex("tov [0-9]{4} error: x")));
  EXPECT_EQ(messageOf(path("run.jsonl"), "tov-fail"), "the script failed: x");

  // The script with a marker-like line: the replay runs it byte for byte.
  const ProgramRun syntax = runProgram({builtProgram("zerithde"), "--run", folder + "/tov-syntax.tov"},
                                       {{"ZERITH_DIR", sZerithDir}});
  const std::string message = messageOf(path("run.jsonl"), "tov-syntax");
  const std::string head = "the script failed: ";
  ASSERT_EQ(message.rfind(head + "line 3: ", 0), 0u) << message;
  const std::vector<std::string> lines = splitLines(syntax.out);
  ASSERT_EQ(lines.size(), 1u) << syntax.out << syntax.err;
  EXPECT_THAT(lines[0], MatchesRegex("tov [0-9]{4} error: .*"));
  EXPECT_EQ(lines[0].substr(lines[0].find(" error: ") + 8), message.substr(head.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Transcript, ReplayFolderProcessTest,
    ::testing::Values(FolderCase{"StateFolder", {"--write-state=@/state"}, "state"},
                      FolderCase{"BesideJUnit", {"--junit-xml=@/junit/r.xml"}, "junit"},
                      FolderCase{"StateFolderWinsOverJUnit", {"--junit-xml=@/r.xml", "--write-state=@/state"},
                                 "state"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST_F(TranscriptProcessTest, WithoutStateFolderOrJUnitNoReplayIsWritten) {
  const ProgramRun run = probe({"-t", "tov-fail", "--report-json=" + path("run.jsonl")});
  ASSERT_EQ(run.status, 2);
  EXPECT_THAT(entries(mDir.path()), ElementsAre("run.jsonl"));
}

TEST_F(TranscriptProcessTest, ReplayOfAnOddTagHasASafeName) {
  ASSERT_EQ(::mkdir(path("junit").c_str(), 0700), 0);
  const ProgramRun run = probe({"-t", "tov odd/tag", "--junit-xml=" + path("junit/r.xml")});
  ASSERT_EQ(run.status, 2) << run.err;
  EXPECT_THAT(entries(path("junit")), ElementsAre("r.xml", "tov%20odd%2Ftag.tov"));
  const std::string text = readFile(path("junit/tov%20odd%2Ftag.tov"));
  EXPECT_THAT(text, HasSubstr("the test \"tov odd/tag\" sent"));
  EXPECT_THAT(text, ::testing::ContainsRegex("\n# tov [0-9]{4} error \\([0-9.]+ ms\\): odd\n#@tov [0-9]{4} 12\n"
                                             "fail\\(\"odd\"\\);\n"));
}

}  // namespace
}  // namespace Orvane::TestSupport
