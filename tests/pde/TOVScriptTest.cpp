/*
 * Checks which tokens TOVScript hands out, what a copy, a wait and a failed eval leave behind, and
 * in which order script files and folders are tried. The token tests set the counter of the
 * process-wide PDE just before they construct a script, since its value carries over from one test
 * to the next. The file tests create empty files in a temporary directory and compare the path
 * that comes back, so existence alone decides the result.
 */
#include <orvane/invksvc/TOVScript.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "PdeTestSupport.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

namespace Orvane::TestSupport {
namespace {

using InvkSvc::TOVScript;

struct TokenCase {
  const char* name;
  int counter;  // the counter before the script is constructed
  // The counter plus one, padded with zeros to at least four digits: 41 gives 0042, and 9999 gives
  // 10000 with no digit cut off.
  const char* token;
};

class TokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTest, FollowsTheCounter) {
  TestPDE::setTokenCounter(GetParam().counter);
  TOVScript script;
  EXPECT_EQ(script.token(), GetParam().token);
}

// INT_MAX has no successor in an int, so the count starts over at 0001. The first case expects
// 0001 as well; both can have it because each script dies with its own test and frees its token.
INSTANTIATE_TEST_SUITE_P(Counters, TokenTest,
                         ::testing::Values(TokenCase{"First", 0, "0001"},
                                           TokenCase{"LeadingZeros", 41, "0042"},
                                           TokenCase{"LastFourDigits", 9998, "9999"},
                                           TokenCase{"FiveDigitsPast9999", 9999, "10000"},
                                           TokenCase{"LargestInt", INT_MAX - 1, "2147483647"},
                                           TokenCase{"WrapsToOneNotNegative", INT_MAX, "0001"}),
                         [](const ::testing::TestParamInfo<TokenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TOVScriptTest, TokenHeldByALiveScriptIsSkipped) {
  TestPDE::setTokenCounter(0);
  TOVScript first;
  // Makes 0001 the next number due while first still holds it, so the second script has to move on
  // to 0002.
  TestPDE::setTokenCounter(0);
  TOVScript second;
  EXPECT_EQ(first.token(), "0001");
  EXPECT_EQ(second.token(), "0002");
}

TEST(TOVScriptTest, TokenOfADestroyedScriptIsFreeAgain) {
  const std::size_t before = TestPDE::get().liveScripts();
  TestPDE::setTokenCounter(0);
  { TOVScript gone; }
  EXPECT_EQ(TestPDE::get().liveScripts(), before);
  // 0001 is due once more. If the destroyed script were still registered, this one would get 0002.
  TestPDE::setTokenCounter(0);
  TOVScript again;
  EXPECT_EQ(again.token(), "0001");
}

TEST(TOVScriptTest, CopyTakesOnlyTheText) {
  TOVScript original("return 1;");
  TOVScript copy(original);
  EXPECT_EQ(copy.script(), "return 1;");
  // Original and copy are alive together, so they cannot share a token.
  EXPECT_NE(copy.token(), original.token());
  EXPECT_FALSE(copy.pending());
  EXPECT_FALSE(copy.finished());
}

TEST(TOVScriptTest, WaitWithoutARunReturnsFalseAtOnce) {
  TOVScript script("return 1;");
  EXPECT_FALSE(script.wait());
  EXPECT_FALSE(script.finished());
}

// Without HOME and ZERITH_DIR there is no start script: nothing is launched, and the
// failed send leaves the script idle so that it can be tried again.
TEST(TOVScriptTest, EvalWithoutAStartScriptFailsAndCanBeRetried) {
  // Must come before the two unsetenv calls, as its constructor saves the values that its
  // destructor restores.
  EnvironmentGuard environment;
  ::unsetenv("HOME");
  ::unsetenv("ZERITH_DIR");
  TOVScript script("return 1;");
  StderrCapture capture;
  EXPECT_FALSE(script.eval());
  EXPECT_FALSE(script.pending());
  EXPECT_FALSE(script.wait());
  EXPECT_FALSE(script.eval());
  // One line for each of the two evals; the wait between them prints nothing.
  EXPECT_EQ(capture.release(), "Couldn't find Orvane.tov\nCouldn't find Orvane.tov\n");
  // The PDE is shared by the whole process, so a failed launch must leave it unstarted and without
  // a connection for the next test.
  EXPECT_FALSE(TestPDE::get().started());
  EXPECT_EQ(TestPDE::get().connection(), -1);
}

// Which of two candidate files findScriptFile returns.
struct ScriptFileCase {
  const char* name;
  bool tov;
  bool ovt;
  bool preferOvt;
  const char* found;  // extension, or null
};

class FindScriptFileTest : public ::testing::TestWithParam<ScriptFileCase> {};

TEST_P(FindScriptFileTest, ReturnsTheFirstCandidateThatExists) {
  const ScriptFileCase& c = GetParam();
  TempDir dir;
  // Mixed case and a dot in the base show that it is used unchanged.
  const std::string base = dir.path() + "/My.Start";
  if (c.tov) dir.write("My.Start.tov", "");
  if (c.ovt) dir.write("My.Start.ovt", "");
  // The caller owns the returned string, so the unique_ptr takes it over at once.
  std::unique_ptr<std::string> found(TOVScript::findScriptFile(base, c.preferOvt));
  if (c.found == nullptr) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, base + c.found);
  }
}

// The preference only changes the order of the two tries: with a single file present, that file is
// found either way.
INSTANTIATE_TEST_SUITE_P(
    Files, FindScriptFileTest,
    ::testing::Values(ScriptFileCase{"BothTovFirst", true, true, false, ".tov"},
                      ScriptFileCase{"BothOvtPreferred", true, true, true, ".ovt"},
                      ScriptFileCase{"OnlyTov", true, false, false, ".tov"},
                      ScriptFileCase{"OnlyTovOvtPreferred", true, false, true, ".tov"},
                      ScriptFileCase{"OnlyOvt", false, true, false, ".ovt"},
                      ScriptFileCase{"OnlyOvtPreferred", false, true, true, ".ovt"},
                      ScriptFileCase{"Neither", false, false, false, nullptr},
                      ScriptFileCase{"NeitherOvtPreferred", false, false, true, nullptr}),
    [](const ::testing::TestParamInfo<ScriptFileCase>& info) {
      return std::string(info.param.name);
    });

// The three places of the start script. Bits of `files`: 1 home .tov, 2 home .ovt,
// 4 custom .tov, 8 custom .ovt, 16 installation .tov, 32 installation .ovt.
struct StartScriptCase {
  const char* name;
  bool home;
  bool zerithDir;
  int files;
  const char* found;  // relative to the test directory, or null
};

// Creates every level of `relative` below `root`, since mkdir makes one at a time: for
// "zd/orvane/tov" it makes root/zd, root/zd/orvane and root/zd/orvane/tov. A level that already
// exists, such as zd on the second call for it, is simply passed over.
void makeDirectories(const std::string& root, const std::string& relative) {
  std::string path = root;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path += "/" + relative.substr(start, end - start);
    ::mkdir(path.c_str(), 0700);
    // Steps over the slash. After the last part, start is one past the size, which ends the loop.
    start = end + 1;
  }
}

class FindOrvaneTovTest : public ::testing::TestWithParam<StartScriptCase> {};

TEST_P(FindOrvaneTovTest, SearchesHomeThenCustomThenInstallation) {
  const StartScriptCase& c = GetParam();
  EnvironmentGuard environment;
  TempDir dir;
  const char* const places[] = {"/home/zerith/orvane/tov", "/zd/custom/orvane/tov",
                                "/zd/orvane/tov"};
  for (int place = 0; place < 3; ++place) {
    const std::string relative = std::string(places[place]).substr(1);
    makeDirectories(dir.path(), relative);
    // Each place has two bits: for place 1 the shift is 2, so 1 << 2 = 4 stands for its .tov and 2
    // << 2 = 8 for its .ovt.
    if (c.files & (1 << (2 * place))) dir.write(relative + "/Orvane.tov", "");
    if (c.files & (2 << (2 * place))) dir.write(relative + "/Orvane.ovt", "");
  }
  if (c.home)
    ::setenv("HOME", (dir.path() + "/home").c_str(), 1);
  else
    ::unsetenv("HOME");
  if (c.zerithDir)
    ::setenv("ZERITH_DIR", (dir.path() + "/zd").c_str(), 1);
  else
    ::unsetenv("ZERITH_DIR");
  std::unique_ptr<std::string> found(TestPDE::get().findOrvaneTov());
  if (c.found == nullptr) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, dir.path() + c.found);
  }
}

// The place outranks the extension: with 2 | 4 | 16 the home folder has only the .ovt, yet it wins
// over the .tov files of the other two.
INSTANTIATE_TEST_SUITE_P(
    Places, FindOrvaneTovTest,
    ::testing::Values(
        StartScriptCase{"NoVariables", false, false, 63, nullptr},
        StartScriptCase{"HomeTovBeforeOvt", true, true, 63, "/home/zerith/orvane/tov/Orvane.tov"},
        StartScriptCase{"HomeOvt", true, true, 2 | 4 | 16, "/home/zerith/orvane/tov/Orvane.ovt"},
        StartScriptCase{"CustomTov", true, true, 4 | 8 | 16, "/zd/custom/orvane/tov/Orvane.tov"},
        StartScriptCase{"CustomOvt", true, true, 8 | 16 | 32, "/zd/custom/orvane/tov/Orvane.ovt"},
        StartScriptCase{"InstallationTov", true, true, 16 | 32, "/zd/orvane/tov/Orvane.tov"},
        StartScriptCase{"InstallationOvt", true, true, 32, "/zd/orvane/tov/Orvane.ovt"},
        StartScriptCase{"HomeWithoutZerithDir", true, false, 1 | 16,
                        "/home/zerith/orvane/tov/Orvane.tov"},
        StartScriptCase{"OnlyInstallationWithoutZerithDir", true, false, 16, nullptr},
        StartScriptCase{"InstallationWithoutHome", false, true, 1 | 16,
                        "/zd/orvane/tov/Orvane.tov"},
        StartScriptCase{"NoFiles", true, true, 0, nullptr}),
    [](const ::testing::TestParamInfo<StartScriptCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace Orvane::TestSupport
