/*
 * Checks a test object's abort flag, input pointer, duplication and reporting, then how a tag
 * space reads its names. NamedTest stands in for a real test and counts the calls to its name
 * methods, so the registration case can tell how often the space asked. Reports go from the test
 * through its log to a listener that records them.
 */
#include <orvane/logs/MsgType.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Space.h>

#include "SampleTests.h"
#include "support/AllocationCount.h"
#include "support/RecordingListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace Orvane::Tests {
namespace {

using TestSupport::NamedTest;
using TestSupport::RecordingListener;

TEST(TestInterfaceTest, FreshTestIsNotAbortedAndHasNoInput) {
  NamedTest test("t", "g", "f");
  EXPECT_FALSE(test.isAborted());
  EXPECT_FALSE(test.aborted());
  EXPECT_EQ(test.rawInput(), nullptr);
  EXPECT_EQ(test.input(), nullptr);
}

// Applications hold many thousands of tests: one that never reports costs its own
// object and nothing more, its log included.
TEST(TestInterfaceTest, ASilentTestIsOneAllocation) {
  long allocations = 0;
  {
    TestSupport::AllocationCount count;
    {
      std::unique_ptr<NamedTest> test(new NamedTest("t1", "g1", "f1"));
      test->abort();
      EXPECT_TRUE(test->aborted());
    }
    // Copied out while the counter still exists, so the expectation can run after its scope has
    // closed.
    allocations = count.count;
  }
  EXPECT_EQ(allocations, 1);
}

TEST(TestInterfaceTest, AbortStaysRaised) {
  NamedTest test("t", "g", "f");
  _Test& base = test;
  base.abort();
  EXPECT_TRUE(test.isAborted());
  // A second abort must leave the flag up, not toggle it.
  base.abort();
  EXPECT_TRUE(test.aborted());
}

TEST(TestInterfaceTest, SetInputStoresThePointerNullIncluded) {
  NamedTest test("t", "g", "f");
  const int value = 7;
  test.setInput(&value);
  EXPECT_EQ(test.rawInput(), &value);
  test.setInput(nullptr);
  EXPECT_EQ(test.rawInput(), nullptr);
}

TEST(TestInterfaceTest, DuplicateIsAFreshCopyOfTheSameNames) {
  NamedTest test("t", "g", "f");
  // Raised before duplicating, so a copy that carried the flag over would be caught below.
  test.abort();
  std::unique_ptr<Tests::Test<int>> copy(test.duplicate());
  EXPECT_EQ(copy->tag(), "t");
  EXPECT_EQ(copy->group(), "g");
  EXPECT_EQ(copy->family(), "f");
  EXPECT_FALSE(copy->aborted());
}

struct ReportCase {
  const char* name;
  void (_Test::*report)(const std::string&);
  Logs::MsgType type;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReportCase.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

const ReportCase sReportCases[] = {
    {"Debug", &_Test::debug, Logs::DEBUG},
    {"Info", &_Test::info, Logs::INFO},
    {"Warning", &_Test::warning, Logs::WARNING},
    {"Error", &_Test::error, Logs::ERROR},
};

class TestReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(TestReportTest, SendsOneMessageOfItsSeverity) {
  NamedTest test("t", "g", "f");
  RecordingListener listener;
  test.log().addListener(&listener);
  (test.*GetParam().report)("x");
  // An assertion that stops the test, because the lines below index the first record.
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_EQ(listener.records[0].type, GetParam().type);
  EXPECT_EQ(listener.records[0].text, "x");
  // The source is the address of the test's log, not of the test itself.
  EXPECT_EQ(listener.records[0].source, &test.log());
}

// The generator's strings become part of the test names, so each row's name must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Severities, TestReportTest, ::testing::ValuesIn(sReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestInterfaceTest, RegistrationReadsEachNameOnceAndSkipsFamilyWithoutGroup) {
  TagSpace::Space space;
  NamedTest good("t", "g", "f");
  space.addTest(&good);
  EXPECT_EQ(good.tagCalls, 1);
  EXPECT_EQ(good.groupCalls, 1);
  EXPECT_EQ(good.familyCalls, 1);

  NamedTest noGroup("u", "", "f");
  EXPECT_THROW(space.addTest(&noGroup), TagSpace::InvalidNodeException);
  EXPECT_EQ(noGroup.tagCalls, 1);
  EXPECT_EQ(noGroup.groupCalls, 1);
  // The empty group is refused before the family is read, so the counts end at 1, 1, 0.
  EXPECT_EQ(noGroup.familyCalls, 0);
}

TEST(TestInterfaceTest, RemovalUsesTheTagReportedAtThatMoment) {
  TagSpace::Space space;
  NamedTest first("a", "g", "f"), second("b", "g", "f");
  space.addTest(&first);
  space.addTest(&second);
  // The object registered as "a" now answers "b", so removing it takes out the entry made for the
  // second test and leaves "a" in place.
  first.setTag("b");
  space.removeTest(&first);
  EXPECT_TRUE(space.isTest("a"));
  EXPECT_FALSE(space.isDefined("b"));
}

}  // namespace
}  // namespace Orvane::Tests
