// The transcript of one test against the real simulator in this process, and the
// pure parts of the replays: file names made of tags, the folder they go to, and the
// text of a replay.
#include <orvane/invksvc/TOVScript.h>
#include <orvane/invksvc/Transcript.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/Msg.h>
#include <orvane/runner/Replay.h>
#include <orvane/runner/Transcript.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "doubles/MinimalApp.h"
#include "support/RecordingListener.h"

namespace Orvane::TestSupport {
namespace {

using InvkSvc::TOVScript;
using Runner::ReplayReport;
using Runner::Result;
using Runner::ScriptRecord;
using Runner::TestTranscript;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// ---- the transcript of a test, against zerithde

class TranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZERITH_DIR", ORVANE_TEST_BINARY_DIR "/share/zerith", 1);
    ::unsetenv("ORVANE_PDE_PROGRAM");
    // Created after the environment is set, so that whatever the app launches inherits those
    // values.
    mApp = std::make_unique<MinimalApp>("orvane_tests_transcript");
    ASSERT_TRUE(mApp->startup());
    mLog.addListener(&mHeard);
  }
  // Undoes SetUp in reverse: the log lets go of the listener first, then the app is cleaned up
  // before it is destroyed.
  void TearDown() override {
    mLog.removeListener(&mHeard);
    mApp->cleanup();
    mApp.reset();
  }

  // The texts of the log's messages, each after "D " when it is a DEBUG one.
  std::vector<std::string> lines() const {
    // Any type other than DEBUG shows as "? ", so the patterns that begin with "D " check the type
    // along with the text.
    std::vector<std::string> out;
    for (const auto& record : mHeard.records)
      out.push_back(std::string(record.type == Logs::DEBUG ? "D " : "? ") + record.text);
    return out;
  }

  // Declared before mLog, so it is destroyed after it: the log holds a pointer to this listener.
  RecordingListener mHeard;
  Logs::Log mLog;
  Result mResult;
  std::unique_ptr<MinimalApp> mApp;
};

TEST_F(TranscriptTest, RecordsEachScriptInOrderWithItsOutcomeAndTime) {
  // Starts from a state with no transcript in place, so that the checks of the sink below mean
  // something.
  ASSERT_EQ(InvkSvc::transcriptSink(), nullptr);
  TOVScript earlier("return 0;");
  // Sent while no transcript exists; its answer is fetched later, inside the transcript's life.
  ASSERT_TRUE(earlier.eval());
  {
    // The constructor makes this transcript the current sink. The 2 is the attempt number that
    // each record carries.
    TestTranscript transcript(mLog, mResult, 2);
    EXPECT_EQ(InvkSvc::transcriptSink(), &transcript);
    TOVScript sum("return sum(2, 3);");
    TOVScript broken("return 1 / 0;");
    // Only created here and sent after the other two have been answered. Its "sent" line therefore
    // comes fifth: eval makes the record, not the constructor.
    TOVScript pending("return 7;");
    ASSERT_TRUE(sum.eval());
    ASSERT_TRUE(broken.eval());
    // The answer to a script sent before the transcript began is not part of it.
    ASSERT_TRUE(earlier.wait());
    ASSERT_TRUE(sum.wait());
    ASSERT_TRUE(broken.wait());
    ASSERT_TRUE(pending.eval());
    // Ends the transcript while the last script has no answer yet, which gives it the pending line
    // and outcome, and takes the sink away.
    transcript.end();
    EXPECT_EQ(InvkSvc::transcriptSink(), nullptr);
    // Once ended, nothing more is recorded.
    ASSERT_TRUE(pending.wait());
  }
  const std::vector<std::string> got = lines();
  // Six lines: three scripts sent, two answers and one left pending. The answer to the earlier
  // script would make a seventh.
  ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
  const std::string t = "([0-9]+)";
  const std::string ms = "\\([0-9]+\\.[0-9] ms\\)";
  EXPECT_THAT(got[0], MatchesRegex("D tov [0-9]+ sent: return sum\\(2, 3\\);"));
  EXPECT_THAT(got[1], MatchesRegex("D tov [0-9]+ sent: return 1 / 0;"));
  EXPECT_THAT(got[2], MatchesRegex("D tov [0-9]+ result " + ms + ": 5"));
  EXPECT_THAT(got[3], MatchesRegex("D tov [0-9]+ error " + ms + ": line 1: division by zero"));
  EXPECT_THAT(got[4], MatchesRegex("D tov [0-9]+ sent: return 7;"));
  EXPECT_THAT(got[5], MatchesRegex("D tov [0-9]+ pending at the end of the test " + ms));

  // One record per script in the order sent, whereas the log has one line for the sending and
  // another for the outcome. The size is asserted because the records are indexed next.
  ASSERT_EQ(mResult.scripts.size(), 3u);
  const ScriptRecord& first = mResult.scripts[0];
  EXPECT_EQ(first.script, "return sum(2, 3);");
  EXPECT_EQ(first.outcome, ScriptRecord::RESULT);
  EXPECT_EQ(first.text, "5");
  EXPECT_EQ(first.attempt, 2);
  // Only a lower bound, since the real time varies from run to run.
  EXPECT_GE(first.milliseconds, 0.0);
  EXPECT_EQ(mResult.scripts[1].outcome, ScriptRecord::ERROR);
  EXPECT_EQ(mResult.scripts[1].text, "line 1: division by zero");
  EXPECT_EQ(mResult.scripts[2].outcome, ScriptRecord::PENDING);
  EXPECT_EQ(mResult.scripts[2].text, "");
  // Each line names the script's own token.
  EXPECT_THAT(got[0], HasSubstr("tov " + first.token + " sent"));
  EXPECT_THAT(got[2], HasSubstr("tov " + first.token + " result"));
  EXPECT_THAT(got[3], HasSubstr("tov " + mResult.scripts[1].token + " error"));
}

// The variable is set after the app has started, so the test relies on eval being the step that
// looks for the simulator. The failed script still gets one line and one record.
TEST_F(TranscriptTest, AScriptThatCannotBeSentIsNotedAsSuch) {
  ::setenv("ORVANE_PDE_PROGRAM", "/nonexistent/zerithde", 1);
  TestTranscript transcript(mLog, mResult, 1);
  TOVScript script("return 1;\n");
  // The outcome is kept and checked only after the variable has been removed again.
  const bool sent = script.eval();
  // The other tests of this program launch the real simulator.
  ::unsetenv("ORVANE_PDE_PROGRAM");
  EXPECT_FALSE(sent);
  transcript.end();
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
  // The script's line end must show as a backslash and an n, so that the entry stays on one line.
  // The C++ literal turns four backslashes into two, which the regular expression reads as one.
  EXPECT_THAT(got[0], MatchesRegex("D tov [0-9]+ not sent: return 1;\\\\n"));
  ASSERT_EQ(mResult.scripts.size(), 1u);
  EXPECT_EQ(mResult.scripts[0].outcome, ScriptRecord::NOT_SENT);
}

// ---- how a line shows a script

struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
};

class ShownTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTest, EscapesAndCaps) { EXPECT_EQ(TestTranscript::shown(GetParam().text), GetParam().shown); }

// The UTF-8 bytes of the ellipsis character, U+2026.
const std::string sEllipsis = "\xe2\x80\xa6";

// The limit is 512 bytes of the original text, and the rest is counted in original bytes too: 600
// - 512 = 88. In NeverCutsACharacter the text has 511 + 2 + 2 = 515 bytes; the cut moves back to
// 511 to keep the two-byte character whole, which leaves 4.
INSTANTIATE_TEST_SUITE_P(
    Transcript, ShownTest,
    ::testing::Values(
        ShownCase{"Plain", "return 1;", "return 1;"},
        ShownCase{"ControlCharacters", std::string("a\tb\nc\r\x01\x7f", 8), "a\\tb\\nc\\r\\x01\\x7f"},
        ShownCase{"ExactlyTheLimit", std::string(512, 'x'), std::string(512, 'x')},
        ShownCase{"OverTheLimit", std::string(600, 'x'), std::string(512, 'x') + sEllipsis + " 88 more bytes"},
        // 511 bytes, then a two-byte character that would end past the limit.
        ShownCase{"NeverCutsACharacter", std::string(511, 'x') + "\xc3\xa9" + "zz",
                  std::string(511, 'x') + sEllipsis + " 4 more bytes"},
        // Escapes are made after the cut, so they never count against it or break.
        ShownCase{"EscapesAfterTheCut", std::string(513, '\n'),
                  [] {
                    // Built in a loop because the fill constructor of std::string repeats a single
                    // character, and each escape is two. The 512 line ends become 1024 characters,
                    // more than the limit.
                    std::string s;
                    for (int i = 0; i < 512; ++i) s += "\\n";
                    return s;
                  }() + sEllipsis + " 1 more bytes"}),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

// ---- replay file names and folders

struct NameCase {
  const char* name;
  std::string tag;
  std::string file;
};

class ReplayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReplayNameTest, IsSafe) { EXPECT_EQ(ReplayReport::replayFileName(GetParam().tag), GetParam().file); }

// Bytes outside the plain set become % and two hex digits. The percent sign is escaped as well, so
// the tag "a/b" gives a%2Fb while a tag spelled "a%2Fb" gives a%252Fb. Dots are escaped only when
// the tag is exactly "." or "..". SpaceAndControls passes the length 6 because the text holds a
// null byte, where a plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    Replay, ReplayNameTest,
    ::testing::Values(NameCase{"Plain", "tov-sum_2.b", "tov-sum_2.b.tov"},
                      NameCase{"Slash", "a/b", "a%2Fb.tov"},
                      NameCase{"Dot", ".", "%2E.tov"},
                      NameCase{"DotDot", "..", "%2E%2E.tov"},
                      NameCase{"ThreeDotsStay", "...", "....tov"},
                      NameCase{"PercentItself", "50%", "50%25.tov"},
                      NameCase{"SpaceAndControls", std::string("a b\n\0c", 6), "a%20b%0A%00c.tov"},
                      NameCase{"Utf8Bytes", "caf\xc3\xa9", "caf%C3%A9.tov"},
                      NameCase{"Backslash", "a\\b", "a%5Cb.tov"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Each slash takes three bytes once escaped, so 300 of them need 900, far over the 255 bytes that
// a file name may have on common file systems. The tags differ only in their last letter, which
// the cut removes, so the 16 hex digits must tell them apart.
TEST(ReplayLongNameTest, IsCutAndKeepsTwoTagsApart) {
  const std::string a = std::string(300, '/') + "a";
  const std::string b = std::string(300, '/') + "b";
  const std::string fileA = ReplayReport::replayFileName(a);
  const std::string fileB = ReplayReport::replayFileName(b);
  EXPECT_NE(fileA, fileB);
  for (const std::string& file : {fileA, fileB}) {
    EXPECT_LE(file.size(), 255u);
    EXPECT_EQ(file.find('/'), std::string::npos);
    // The pattern allows only whole %2F groups before the tilde: the cut must not split an escape.
    EXPECT_THAT(file, MatchesRegex("(%2F)+~[0-9a-f]{16}\\.tov"));
  }
  // The same tag must give the same name each time.
  EXPECT_EQ(ReplayReport::replayFileName(a), fileA);
}

// The unnamed namespace keeps this type apart from the FolderCase in TranscriptProcessTest.cpp,
// which has other fields.
struct FolderCase {
  const char* name;
  std::string writeState;
  std::string junit;
  std::string folder;
};

class ReplayFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ReplayFolderTest, Follows) {
  EXPECT_EQ(ReplayReport::folderFor(GetParam().writeState, GetParam().junit), GetParam().folder);
}

// A state folder wins over the JUnit report. Otherwise the folder is the report's own:
// "out/sub/r.xml" gives "out/sub", a bare file name gives "." and a file at the root keeps "/".
// With neither, the result is empty.
INSTANTIATE_TEST_SUITE_P(Replay, ReplayFolderTest,
                         ::testing::Values(FolderCase{"StateFolderFirst", "st", "out/r.xml", "st"},
                                           FolderCase{"BesideJUnit", "", "out/sub/r.xml", "out/sub"},
                                           FolderCase{"JUnitHere", "", "r.xml", "."},
                                           FolderCase{"JUnitAtRoot", "", "/r.xml", "/"},
                                           FolderCase{"Neither", "", "", ""}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                           return std::string(info.param.name);
                         });

ScriptRecord record(const std::string& token, const std::string& script, ScriptRecord::Outcome outcome,
                    const std::string& text, int attempt) {
  ScriptRecord r;
  r.token = token;
  r.script = script;
  r.outcome = outcome;
  r.text = text;
  // A fixed time makes the replay text predictable. 1.25 is exact in binary, and with one decimal
  // the tie rounds to the even digit, hence "1.2 ms" in the expected text.
  r.milliseconds = 1.25;
  r.attempt = attempt;
  return r;
}

TEST(ReplayTextTest, HoldsTheLastAttemptsSentScriptsWithTheirCounts) {
  Result result;
  // The line ends in the tag and in the message must come out escaped; left raw, the rest of the
  // text would fall outside the comment line.
  result.tag = "t\n1";
  result.status = Runner::Status::FAILED;
  result.message = "the script failed:\nx";
  result.attempts = 2;
  // Of attempt 2 there is one record each of a failed, an unsent and a pending script. The first
  // record belongs to attempt 1 and must be left out.
  result.scripts = {record("0001", "return 0;", ScriptRecord::RESULT, "0", 1),
                    record("0002", "set a = 1;\nfail(a);", ScriptRecord::ERROR, "1\n", 2),
                    record("0003", "return 2;", ScriptRecord::NOT_SENT, "", 2),
                    record("0004", "return 3;", ScriptRecord::PENDING, "", 2)};
  const std::string text = ReplayReport::replayText(result);
  EXPECT_EQ(text.find("return 0;"), std::string::npos) << text;
  EXPECT_THAT(text, HasSubstr("\"t\\n1\" sent in attempt 2, in the order sent. It ended failed: "
                              "the script failed:\\nx\n"));
  // The count covers the line end inside the script but not the one after it: 10 + 1 + 8 = 19. The
  // line end in the error text is escaped to keep it within its comment.
  EXPECT_THAT(text, HasSubstr("\n# tov 0002 error (1.2 ms): 1\\n\n#@tov 0002 19\nset a = 1;\nfail(a);\n"));
  // A script that was never sent appears only as a comment. Without a marker, --run does not
  // execute it.
  EXPECT_THAT(text, HasSubstr("\n# tov 0003 was not sent: return 2;\n"));
  EXPECT_EQ(text.find("#@tov 0003"), std::string::npos) << text;
  // A pending script was sent, so it does get a marker and runs again in the replay.
  EXPECT_THAT(text, HasSubstr("\n# tov 0004 pending at the end of the test (1.2 ms)\n#@tov 0004 9\nreturn 3;\n"));

  // Leaves only the record of attempt 1 while attempts is still 2, so nothing of the last attempt
  // remains.
  result.scripts.resize(1);
  EXPECT_EQ(ReplayReport::replayText(result), "") << "no script of the last attempt: no replay";
}

}  // namespace
}  // namespace Orvane::TestSupport
