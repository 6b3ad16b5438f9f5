// Test registration, selection and the listing of the tag space.
#include "TestApp.h"

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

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

  Args args{"prog"};
  TestApp app{args.argc(), args.argv()};
};

TEST_F(ListingTest, EmptySpace) {
  EXPECT_EQ(listing(app), "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n\n");
  EXPECT_EQ(app.calls, (std::vector<std::string>{"registerTests"}));
}

TEST_F(ListingTest, ShortcutsThenTheTree) {
  FixedTest t1("t1", "g1", "f1"), t2("t2", "g1", "f1");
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

TEST_F(ListingTest, EmptyShortcutEnclosesOneBlank) {
  app.mSpace.addShortcut("empty");
  EXPECT_EQ(listing(app), "\nSHORTCUTS\n  empty = ( )\n\n\nFAMILIES, GROUPS, TESTS\n\n");
}

TEST_F(ListingTest, SelectionIsNeverListed) {
  FixedTest t1("t1", "g1", "f1");
  app.tests = {&t1};
  app.selectTag("t1");
  EXPECT_EQ(listing(app), "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n  f1\n    g1\n      t1\n\n\n\n");
}

TEST_F(ListingTest, EveryGroupOfEveryFamilyFollowedByAnEmptyLine) {
  FixedTest a("a", "g1", "f1"), b("b", "g2", "f1");
  app.tests = {&a, &b};
  const std::string text = listing(app);
  // Group order within a family is the order the groups were linked.
  EXPECT_EQ(text,
            "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n"
            "  f1\n    g1\n      a\n\n    g2\n      b\n\n\n\n");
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
  FixedTest t1("t1", "g1", "f1");
  app.mSpace.addTest(&t1);
  app.selectTag("t1");
  app.mSpace.deselect("t1");
  app.log().addListener(&recorder);
  EXPECT_TRUE(app.getSelectedTestTags().empty());
  EXPECT_TRUE(recorder.records.empty());
  app.log().removeListener(&recorder);
}

TEST_F(ListingTest, SelectionExpandsToTestTags) {
  FixedTest a("a", "g1", "f1"), b("b", "g1", "f1"), c("c", "g2", "f1");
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
  Args args{"prog"};
  TestApp app(args.argc(), args.argv());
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
