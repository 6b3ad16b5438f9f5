// Test registration, selection and the listing of the tag space.
#include "TestApp.h"

#include <orvane/tagspace/DuplicateNodeException.h>

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Tags = std::list<std::string>;

class ListingTest : public ::testing::Test {
 protected:
  std::string listing(TestApp& app) {
    StderrCapture capture;
    EXPECT_EQ(app.showTests(), 0);
    return capture.release();
  }

  TestApp app;
};

TEST_F(ListingTest, EmptySpace) {
  EXPECT_EQ(listing(app), "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n\n");
  EXPECT_EQ(app.calls, (std::vector<std::string>{"registerTests"}));
}

TEST_F(ListingTest, ShortcutsThenTheTree) {
  FixedTagTest t1("t1", "g1", "f1"), t2("t2", "g1", "f1");
  app.tests = {&t1, &t2};
  app.mSpace.addShortcut("s1", Tags{"t1", "g1"});
  EXPECT_EQ(listing(app),
            "\nSHORTCUTS\n"
            "  s1 = ( t1 g1 )\n\n"
            "\nFAMILIES, GROUPS, TESTS\n"
            "  f1\n"
            "    g1\n"
            "      t1\n"
            "      t2\n"
            "\n\n\n");
}

// A second listing registers the tests again; the tag space's refusal of the same tag
// reaches the caller (main() turns it into an error line and status 1).
TEST_F(ListingTest, ListingAgainLetsTheDuplicateThrough) {
  FixedTagTest t1("t1", "g1", "f1");
  app.tests = {&t1};
  listing(app);
  StderrCapture capture;
  EXPECT_THROW(app.showTests(), TagSpace::DuplicateNodeException);
  EXPECT_EQ(capture.release(), "") << "nothing of the listing was written";
}

TEST_F(ListingTest, EmptyShortcutEnclosesOneBlank) {
  app.mSpace.addShortcut("empty");
  EXPECT_EQ(listing(app), "\nSHORTCUTS\n  empty = ( )\n\n\nFAMILIES, GROUPS, TESTS\n\n");
}

TEST_F(ListingTest, SelectionIsNeverListed) {
  FixedTagTest t1("t1", "g1", "f1");
  app.tests = {&t1};
  app.selectTag("t1");
  EXPECT_EQ(listing(app), "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n  f1\n    g1\n      t1\n\n\n\n");
}

TEST_F(ListingTest, EveryGroupOfEveryFamilyFollowedByAnEmptyLine) {
  FixedTagTest a("a", "g1", "f1"), b("b", "g2", "f1");
  app.tests = {&a, &b};
  const std::string text = listing(app);
  // Group order within a family is the order the groups were linked.
  EXPECT_EQ(text,
            "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n"
            "  f1\n    g1\n      a\n\n    g2\n      b\n\n\n\n");
}

// A tag that holds an escape sequence, a bell or a C1 control (U+009B, CSI) is listed
// with those bytes escaped, in every place a tag appears, while other UTF-8 stays; the
// tag space keeps the tag as it was given.
TEST_F(ListingTest, ControlCharactersInTagsAreShownEscaped) {
  const std::string title = "t\x1b]0;x\a";
  FixedTagTest t(title, "g\tq\xc2\x9b", "f\x7f\xc3\xa9");
  app.tests = {&t};
  app.mSpace.addShortcut("s\r", Tags{title});
  EXPECT_EQ(listing(app),
            "\nSHORTCUTS\n"
            "  s\\r = ( t\\x1b]0;x\\x07 )\n\n"
            "\nFAMILIES, GROUPS, TESTS\n"
            "  f\\x7f\xc3\xa9\n"
            "    g\\tq\\xc2\\x9b\n"
            "      t\\x1b]0;x\\x07\n"
            "\n\n\n");
  EXPECT_TRUE(app.mSpace.isTest(title));
  EXPECT_TRUE(app.mSpace.isShortcut("s\r"));
  EXPECT_EQ(app.mSpace.getConstituents("g\tq\xc2\x9b"), Tags{title});
}

unsigned long long writeCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  ADD_FAILURE() << "/proc/self/io has no syscw line";
  return 0;
}

// Two thousand lines reach standard error in a handful of writes, not one or two per
// line, and they are the same bytes in the same order.
TEST_F(ListingTest, ALargeListingIsWrittenInAFewWrites) {
  std::vector<std::unique_ptr<FixedTagTest>> tests;
  std::string expected = "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n  f\n";
  for (int g = 0; g < 20; ++g) {
    expected += "    g" + std::to_string(g) + "\n";
    for (int t = 0; t < 100; ++t) {
      const std::string tag = "t" + std::to_string(g) + "_" + std::to_string(t);
      tests.push_back(std::make_unique<FixedTagTest>(tag, "g" + std::to_string(g), "f"));
      app.tests.push_back(tests.back().get());
      expected += "      " + tag + "\n";
    }
    expected += "\n";
  }
  expected += "\n\n";
  std::string text;
  unsigned long long writes = 0;
  {
    StderrCapture capture;
    const unsigned long long before = writeCalls();
    EXPECT_EQ(app.showTests(), 0);
    writes = writeCalls() - before;
    text = capture.release();
  }
  EXPECT_EQ(text, expected);
  // A write per line would be over two thousand; the sanitizers' memory probes write
  // to a pipe of their own and may add a few.
  EXPECT_LE(writes, 20u);
}

// ---- selection

TEST_F(ListingTest, NoSelectionIsReportedOnceAndGivesNothing) {
  RecordingListener recorder;
  app.log().addListener(&recorder);
  EXPECT_TRUE(app.getSelectedTestTags().empty());
  EXPECT_EQ(
      recorder.lines(),
      (std::vector<std::string>{"[ERROR] Please specify one or more tags that contain tests."}));
  app.log().removeListener(&recorder);
}

TEST_F(ListingTest, EmptiedSelectionIsStillASelection) {
  RecordingListener recorder;
  FixedTagTest t1("t1", "g1", "f1");
  app.mSpace.addTest(&t1);
  app.selectTag("t1");
  app.mSpace.deselect("t1");
  app.log().addListener(&recorder);
  EXPECT_TRUE(app.getSelectedTestTags().empty());
  EXPECT_TRUE(recorder.records.empty());
  app.log().removeListener(&recorder);
}

TEST_F(ListingTest, SelectionExpandsToTestTags) {
  FixedTagTest a("a", "g1", "f1"), b("b", "g1", "f1"), c("c", "g2", "f1");
  for (auto* t : {&a, &b, &c}) app.mSpace.addTest(t);
  app.selectTag("g2");
  app.selectTag("g1");
  EXPECT_EQ(app.getSelectedTags(), (Tags{"g2", "g1"}));
  EXPECT_EQ(app.getSelectedTestTags(), (Tags{"c", "a", "b"}));
  app.deselectAllTags();
  EXPECT_TRUE(app.getSelectedTags().empty());
  EXPECT_FALSE(app.mSpace.hasSelection());
}

// ---- registerTestDirectories

struct DirectoriesCase {
  const char* name;
  std::list<std::string> paths;
  std::vector<std::string> calls;
};

void PrintTo(const DirectoriesCase& c, std::ostream* os) { *os << c.name; }

class RegisterDirectoriesTest : public ::testing::TestWithParam<DirectoriesCase> {};

TEST_P(RegisterDirectoriesTest, OneCallPerPathWithTheSameList) {
  const DirectoriesCase& c = GetParam();
  TestApp app;
  std::list<Tests::_Test*> tests;
  app.registerTestDirectories(c.paths, &tests);
  EXPECT_EQ(app.calls, c.calls);
  for (auto* list : app.fileLists) EXPECT_EQ(list, &tests);
  EXPECT_EQ(app.fileLists.size(), c.paths.size());
}

const DirectoriesCase sDirectoriesCases[] = {
    {"Empty", {}, {}},
    {"TwoInOrder", {"a", "b"}, {"registerTestFiles a", "registerTestFiles b"}},
    {"Repeated", {"x", "x"}, {"registerTestFiles x", "registerTestFiles x"}},
};

INSTANTIATE_TEST_SUITE_P(App, RegisterDirectoriesTest, ::testing::ValuesIn(sDirectoriesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
