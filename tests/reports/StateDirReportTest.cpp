// The state folder: what each file holds as the run goes, and resuming from it.
#include "ReportTools.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/app/StateFile.h>
#include <orvane/runner/JUnitReport.h>
#include <orvane/runner/JsonReport.h>
#include <orvane/runner/StateDirReport.h>
#include <orvane/runner/detail/FileReporters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::Result;
using Runner::StateDirReport;
using Runner::Status;
using Tags = std::vector<std::string>;

// The tags of a state file as the --state-file option would read them.
Tags stateLines(const std::string& path) {
  // readInto fills a list; the copy into a vector lets tests compare with a braced Tags value.
  std::list<std::string> tags;
  if (!StateFile(path).readInto(tags)) ADD_FAILURE() << path << " cannot be read";
  return Tags(tags.begin(), tags.end());
}

// The tag put in beforehand shows that resumeSelection replaces the caller's list: if it appended,
// "left from before" would turn up in every comparison made with this helper.
Tags resumed(const std::string& dir) {
  Tags tags{"left from before"};
  std::string error;
  EXPECT_TRUE(Runner::Detail::resumeSelection(dir, tags, error)) << error;
  return tags;
}

// mTemp must stay declared before mDir, because members are initialised in that order and mDir is
// built from the temporary path. The state folder itself does not exist yet; opening a report
// creates it.
class StateDirReportTest : public ::testing::Test {
 protected:
  TempDir mTemp;
  std::string mDir = mTemp.path() + "/state";
  std::string file(const char* name) const { return mDir + "/" + name; }

  // The order matters to the tests below: the first four results end in one step and the last four
  // in another, and the two tests that did not run come last.
  std::vector<Result> mResults = {
      reportResult("pass", "F", "G", Status::PASSED),    reportResult("flaky", "F", "G", Status::FLAKY),
      reportResult("fail", "F", "G", Status::FAILED),    reportResult("err", "F", "G", Status::ERROR),
      reportResult("slow", "F", "G", Status::TIMEOUT),   reportResult("skip", "F", "G", Status::SKIPPED),
      reportResult("cut1", "F", "G", Status::NOT_RUN), reportResult("cut2", "F", "G", Status::NOT_RUN)};
};

TEST_F(StateDirReportTest, EachFileHoldsItsTestsAsSoonAsTheyEnd) {
  StateDirReport report(mDir);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  report.runStarted(runOf(mResults));
  // The selection is on disk before the first test.
  EXPECT_EQ(stateLines(file("selected.state")),
            (Tags{"pass", "flaky", "fail", "err", "slow", "skip", "cut1", "cut2"}));
  // Only pass, flaky, fail and err end here, so the next three checks see the files in mid-run. A
  // flaky test is filed with the passed ones.
  for (int i = 0; i < 4; ++i) report.testEnded(mResults[i], i + 1, 8);
  EXPECT_EQ(stateLines(file("passed.state")), (Tags{"pass", "flaky"}));
  EXPECT_EQ(stateLines(file("failed.state")), (Tags{"fail"}));
  EXPECT_EQ(stateLines(file("error.state")), (Tags{"err"}));
  for (int i = 4; i < 8; ++i) report.testEnded(mResults[i], i + 1, 8);
  // A timeout has no file of its own; it joins the errors, after err because it ended later.
  EXPECT_EQ(stateLines(file("error.state")), (Tags{"err", "slow"}));
  EXPECT_EQ(stateLines(file("skipped.state")), (Tags{"skip"}));
  struct stat st {};
  // cut1 and cut2 have already been through testEnded at this point, so it is runEnded, not their
  // own end, that brings the file into being.
  EXPECT_NE(::stat(file("notrun.state").c_str(), &st), 0) << "written only when the run ends";

  report.runEnded(runOf(mResults));
  EXPECT_EQ(stateLines(file("notrun.state")), (Tags{"cut1", "cut2"}));
  // Six lines for eight results: the two tests that did not run have a duration of 0.25 as well,
  // yet get no line.
  EXPECT_EQ(readFile(file("times.tsv")),
            "pass\t0.250000\nflaky\t0.250000\nfail\t0.250000\nerr\t0.250000\nslow\t0.250000\n"
            "skip\t0.250000\n");
  // What did not run is exactly what a resume picks up.
  EXPECT_EQ(resumed(mDir), (Tags{"cut1", "cut2"}));
}

TEST_F(StateDirReportTest, AKilledRunResumesWithWhatDidNotFinish) {
  std::vector<Result> results;
  for (const char* tag : {"t1", "t2", "t3", "t4", "t5"}) results.push_back(reportResult(tag, "F", "G", Status::PASSED));
  // A failed test counts as finished. t2 must therefore be missing from the resumed tags just as
  // t1 and t3 are.
  results[1].status = Status::FAILED;
  {
    // The block destroys the report before the folder is read. This stands in for a kill by
    // leaving out the last calls; ReportKillTest uses a real signal.
    StateDirReport report(mDir);
    std::string error;
    ASSERT_TRUE(report.open(error)) << error;
    report.runStarted(runOf(results));
    for (int i = 0; i < 3; ++i) {
      report.testStarted(results[i], i + 1, 5);
      report.testEnded(results[i], i + 1, 5);
    }
    // Killed while t4 runs: no testEnded, no runEnded.
    report.testStarted(results[3], 4, 5);
  }
  // No runEnded means the remainder has to follow from the other files: five selected tags less
  // the three that ended leave t4 and t5.
  EXPECT_EQ(resumed(mDir), (Tags{"t4", "t5"}));
}

TEST_F(StateDirReportTest, ANewRunReplacesTheOldStateOnlyWhenItStarts) {
  {
    StateDirReport first(mDir);
    drive(first, {reportResult("a", "F", "G", Status::PASSED), reportResult("b", "F", "G", Status::NOT_RUN),
                  reportResult("c", "F", "G", Status::NOT_RUN)});
  }
  StateDirReport second(mDir);
  std::string error;
  // Opening must not clear the folder. If it did, the resume that follows would find neither the
  // selection nor b and c.
  ASSERT_TRUE(second.open(error)) << error;
  // --resume and --write-state may name the same folder: until the new run starts, the
  // old state is still there to resume from.
  const Tags resume = resumed(mDir);
  EXPECT_EQ(resume, (Tags{"b", "c"}));
  std::vector<Result> again;
  for (const std::string& tag : resume) again.push_back(reportResult(tag, "F", "G", Status::PASSED));
  const Runner::RunSummary run = runOf(again);
  // From here the folder describes the new run alone: b and c are selected, passed.state no longer
  // lists a, and the earlier notrun.state is gone.
  second.runStarted(run);
  EXPECT_EQ(stateLines(file("selected.state")), resume);
  EXPECT_EQ(stateLines(file("passed.state")), Tags{});
  struct stat st {};
  EXPECT_NE(::stat(file("notrun.state").c_str(), &st), 0);
  second.testEnded(again[0], 1, 2);
  // Of the new selection b has ended, so only c is left.
  EXPECT_EQ(resumed(mDir), (Tags{"c"}));
}

TEST_F(StateDirReportTest, TagsThatCannotBeALineAreLeftOutWithANote) {
  const std::vector<Result> results = {
      reportResult("ok", "F", "G", Status::PASSED), reportResult("two\nlines", "F", "G", Status::PASSED),
      reportResult("", "F", "G", Status::FAILED), reportResult("cr\r", "F", "G", Status::FAILED),
      reportResult("inner\rcr", "F", "G", Status::NOT_RUN)};
  // The capture has to begin before the report is driven, as the notes go to stderr while the run
  // is going on.
  StderrCapture capture;
  StateDirReport report(mDir);
  // Each unusable tag is offered twice, in the selection and again when its test ends. The count
  // of two line feeds at the end thus also shows that a tag is not noted a second time.
  drive(report, results);
  const std::string notes = capture.release();
  // An empty tag and an inner carriage return are fine lines; a line feed, or a
  // carriage return before the line's end, would not read back as the same tag.
  EXPECT_EQ(stateLines(file("selected.state")), (Tags{"ok", "", "inner\rcr"}));
  EXPECT_EQ(stateLines(file("passed.state")), (Tags{"ok"}));
  // One empty tag, which is a blank line in the file, and not the same as Tags{}, an empty list.
  EXPECT_EQ(stateLines(file("failed.state")), (Tags{""}));
  EXPECT_EQ(stateLines(file("notrun.state")), (Tags{"inner\rcr"}));
  EXPECT_EQ(resumed(mDir), (Tags{"inner\rcr"}));
  // One note per tag, the tag shown escaped, each note one line.
  EXPECT_NE(notes.find("\"two\\nlines\""), std::string::npos) << notes;
  EXPECT_NE(notes.find("\"cr\\r\""), std::string::npos) << notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 2) << notes;
}

TEST_F(StateDirReportTest, CreatesTheFolderButNotItsParent) {
  StateDirReport report(mDir);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(mDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // Two levels are missing here, and open creates only the last one. The error must name the
  // folder that was asked for.
  StateDirReport deeper(mTemp.path() + "/missing/state");
  EXPECT_FALSE(deeper.open(error));
  EXPECT_NE(error.find(mTemp.path() + "/missing/state"), std::string::npos) << error;
}

// On failure the caller's tags stay as they were, whereas a successful resume replaces them. The
// control byte in the folder name must appear in the error as the four characters \x01, so that
// the message stays printable and on one line.
TEST_F(StateDirReportTest, ResumingNeedsASelection) {
  Tags tags{"kept"};
  std::string error;
  EXPECT_FALSE(Runner::Detail::resumeSelection(mTemp.path() + "/none\x01", tags, error));
  EXPECT_EQ(tags, Tags{"kept"});
  EXPECT_NE(error.find("none\\x01/selected.state"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The boundary the runner uses: one reporter per report asked for, JUnit, JSON, state.
TEST(FileReportersTest, OneReporterPerReportAskedForInTheirOrder) {
  std::vector<std::unique_ptr<Runner::Reporter>> reporters;
  // Empty options ask for nothing: an empty path means that the report is not wanted.
  Runner::Detail::addFileReporters({}, reporters);
  EXPECT_TRUE(reporters.empty());
  Runner::Detail::FileReportOptions options;
  options.writeState = "s";
  options.junitXml = "j";
  // Adds to the vector without clearing it, so the first call gives two reporters and the second
  // three more. The state path is set before the JUnit path, yet JUnit comes first: the order is
  // fixed and does not follow the assignments.
  Runner::Detail::addFileReporters(options, reporters);
  options.reportJson = "r";
  Runner::Detail::addFileReporters(options, reporters);
  ASSERT_EQ(reporters.size(), 5u);
  // dynamic_cast gives null for any other reporter type, so each check pins the type at one
  // position.
  EXPECT_NE(dynamic_cast<Runner::JUnitReport*>(reporters[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<StateDirReport*>(reporters[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<Runner::JUnitReport*>(reporters[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<Runner::JsonReport*>(reporters[3].get()), nullptr);
  EXPECT_NE(dynamic_cast<StateDirReport*>(reporters[4].get()), nullptr);
}

// The JUnit and the JSON report may not be one file, however the two paths name it,
// nor a file of the state folder.
TEST(FileReportersTest, TheReportsMayNotShareAFile) {
  TempDir dir;
  const std::string there = dir.write("there.out", "");
  ASSERT_EQ(::symlink(there.c_str(), (dir.path() + "/link.out").c_str()), 0);
  // The target is relative to the link's own folder and is never created. The clash with later.out
  // must therefore be found from the paths, as there is no file to compare.
  ASSERT_EQ(::symlink("later.out", (dir.path() + "/to-later.out").c_str()), 0);
  const std::string state = dir.path() + "/st";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  struct Case {
    std::string junit, json, writeState;
    // How the refusal begins; empty: none.
    std::string refusal;
  };
  const std::string oneFile = "the JUnit report and the JSON report are one file: \"";
  // The accepted cases mark the limits of each rule: other names inside the state folder are fine,
  // and so is passed.state outside it. The replay rule depends on the folder in use: run.tov in
  // the temporary folder is accepted when a state folder is given, while junit.tov there is
  // refused when none is.
  const std::vector<Case> cases = {
      {dir.path() + "/new.out", dir.path() + "/new.out", "", oneFile + dir.path() + "/new.out\""},
      {dir.path() + "/new.out", dir.path() + "/./new.out", "", oneFile + dir.path() + "/new.out\""},
      {there, dir.path() + "/link.out", "", oneFile + there + "\""},
      {dir.path() + "/later.out", dir.path() + "/to-later.out", "", oneFile + dir.path() + "/later.out\""},
      {dir.path() + "/a.out", dir.path() + "/b.out", "", ""},
      {there, dir.path() + "/other.out", "", ""},
      {there, "", "", ""},
      {state + "/passed.state", "", state,
       "the JUnit report \"" + state + "/passed.state\" is a file of the state folder: \"" + state +
           "/passed.state\""},
      {"", state + "/./notrun.state", state,
       "the JSON report \"" + state + "/./notrun.state\" is a file of the state folder: \"" + state +
           "/notrun.state\""},
      {state + "/junit.xml", state + "/run.jsonl", state, ""},
      {dir.path() + "/passed.state", "", state, ""},
      // Replays (TAG.tov) go to the state folder, else to the JUnit report's folder.
      {"", state + "/run.tov", state,
       "the JSON report \"" + state + "/run.tov\" is named like a TOV replay in the replays' folder \"" + state +
           "\""},
      {dir.path() + "/junit.tov", "", "",
       "the JUnit report \"" + dir.path() + "/junit.tov\" is named like a TOV replay in the replays' folder \"" +
           dir.path() + "\""},
      {dir.path() + "/junit.xml", dir.path() + "/run.tov", state, ""},
  };
  for (const Case& c : cases) {
    Runner::Detail::FileReportOptions options;
    options.junitXml = c.junit;
    options.reportJson = c.json;
    options.writeState = c.writeState;
    std::string error;
    // The check must return true exactly when no refusal is expected, so a needless refusal fails
    // the test as well.
    EXPECT_EQ(Runner::Detail::checkFileReports(options, error), c.refusal.empty())
        << c.junit << " " << c.json;
    if (!c.refusal.empty()) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the rest of the message open.
      EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace Orvane::TestSupport
