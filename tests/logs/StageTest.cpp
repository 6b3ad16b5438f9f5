/*
 * Puts a Broadcaster in front of a Filter or Pipeline and recording listeners behind it, then
 * compares what arrived. The threshold tests send the four named types through one Filter and
 * collect those that got through. The stage tests run the same checks on both classes, built by a
 * factory that gives two views of one object: a Broadcaster to attach listeners to and a Listener
 * to feed. All links between objects are raw pointers, so declaration order matters: what is
 * pointed to is declared before what points to it.
 */
#include <orvane/logs/Broadcaster.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/Msg.h>
#include <orvane/logs/Pipeline.h>

#include "support/RecordingListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::Logs {
namespace {

using TestSupport::OrderListener;
using TestSupport::RecordingListener;

// The sending order has to match the order inside the expected lists below, because the comparison
// of the vectors is sensitive to order.
const MsgType sAllTypes[] = {DEBUG, INFO, WARNING, ERROR};

struct ThresholdCase {
  const char* name;
  MsgType threshold;
  std::vector<MsgType> passed;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

const ThresholdCase sThresholdCases[] = {
    {"Debug", DEBUG, {DEBUG, INFO, WARNING, ERROR}},
    {"Info", INFO, {INFO, WARNING, ERROR}},
    {"Warning", WARNING, {WARNING, ERROR}},
    {"Error", ERROR, {ERROR}},
};

class FilterThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(FilterThresholdTest, PassesTypesAtOrAboveTheThreshold) {
  // Locals are destroyed in reverse order, so the sender goes before the filter it points to, and
  // the filter before the target.
  RecordingListener target;
  Filter filter(&target, GetParam().threshold);
  Broadcaster sender;
  sender.addListener(&filter);
  // With WARNING as the threshold, these four broadcasts leave two records, WARNING and ERROR,
  // which is that case's expected list.
  for (MsgType type : sAllTypes) sender.broadcast(type, "m");
  std::vector<MsgType> passed;
  for (const auto& r : target.records) passed.push_back(r.type);
  EXPECT_EQ(passed, GetParam().passed);
}

// Starting from the opposite end of the scale shows the new threshold alone decides.
TEST_P(FilterThresholdTest, SetThresholdJudgesTheNextMessage) {
  RecordingListener target;
  // In the Info case the filter starts at ERROR: had setThreshold() no effect, one type would pass
  // instead of three. The Error case starts at DEBUG, since starting at ERROR would prove nothing.
  Filter filter(&target, GetParam().threshold == ERROR ? DEBUG : ERROR);
  Broadcaster sender;
  sender.addListener(&filter);
  filter.setThreshold(GetParam().threshold);
  for (MsgType type : sAllTypes) sender.broadcast(type, "m");
  std::vector<MsgType> passed;
  for (const auto& r : target.records) passed.push_back(r.type);
  EXPECT_EQ(passed, GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, FilterThresholdTest, ::testing::ValuesIn(sThresholdCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterTest, TypesBeyondTheScaleAreComparedAsIntegers) {
  RecordingListener target;
  Filter filter(&target, WARNING);
  Broadcaster sender;
  sender.addListener(&filter);
  // As signed integers -1 lies below WARNING and 9 above it, so one record arrives. An unsigned
  // comparison would turn -1 into a huge value and let both through.
  sender.broadcast(static_cast<MsgType>(-1), "below");
  sender.broadcast(static_cast<MsgType>(9), "above");
  // Asserted rather than expected, because the next line indexes the first record.
  ASSERT_EQ(target.records.size(), 1u);
  EXPECT_EQ(target.records[0].text, "above");
}

// Both stages must behave alike as pass-through broadcasters.
struct StageFactory {
  const char* name;
  // The returned pointer owns the stage but shows its Broadcaster side alone; asListener receives
  // the Listener side of the same object and is valid only as long as that owner lives.
  std::unique_ptr<Broadcaster> (*make)(Listener* target, Listener** asListener);
};

void PrintTo(const StageFactory& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<Broadcaster> makeFilter(Listener* target, Listener** asListener) {
  // DEBUG is the lowest named threshold, so this filter holds back none of the named types and can
  // be compared with a Pipeline.
  auto filter = std::make_unique<Filter>(target, DEBUG);
  *asListener = filter.get();
  // Converting to the base pointer moves ownership, not the object, so the address stored above
  // stays valid.
  return filter;
}

std::unique_ptr<Broadcaster> makePipeline(Listener* target, Listener** asListener) {
  auto pipeline = std::make_unique<Pipeline>(target);
  *asListener = pipeline.get();
  return pipeline;
}

const StageFactory sStages[] = {{"Filter", &makeFilter}, {"Pipeline", &makePipeline}};

class StageTest : public ::testing::TestWithParam<StageFactory> {};

TEST_P(StageTest, PassesTheSameMessageToTargetFirstThenLaterListeners) {
  std::vector<std::string> order;
  OrderListener target(&order, "target"), later(&order, "later");
  Listener* stageListener = nullptr;
  auto stage = GetParam().make(&target, &stageListener);
  stage->addListener(&later);
  // Hangs on the sender beside the stage and so records the original message and source, the
  // reference for the checks below.
  RecordingListener direct;
  Broadcaster sender;
  sender.addListener(stageListener);
  sender.addListener(&direct);

  sender.warning("passed on");

  EXPECT_EQ(order, (std::vector<std::string>{"target:passed on", "later:passed on"}));
  ASSERT_EQ(direct.records.size(), 1u);
  ASSERT_EQ(target.records.size(), 1u);
  ASSERT_EQ(later.records.size(), 1u);
  EXPECT_EQ(target.records[0].msg, direct.records[0].msg);
  EXPECT_EQ(later.records[0].msg, direct.records[0].msg);
  // The message stays the same on its way, but the source does not: listeners behind the stage see
  // the stage itself, not the sender that started the broadcast.
  EXPECT_EQ(target.records[0].source, stage.get());
  EXPECT_EQ(later.records[0].source, stage.get());
  EXPECT_EQ(direct.records[0].source, &sender);
}

// Depth-first: everything behind the first listener has run before the second
// listener of the same broadcaster sees the message.
TEST_P(StageTest, DeliveryIsDepthFirst) {
  std::vector<std::string> order;
  OrderListener deep(&order, "deep"), shallow(&order, "shallow");
  Listener* innerListener = nullptr;
  auto inner = GetParam().make(&deep, &innerListener);
  Listener* outerListener = nullptr;
  // The chain is sender, outer, inner, deep, while shallow hangs on the sender directly.
  // Breadth-first delivery would log "shallow:1" before "deep:1".
  auto outer = GetParam().make(innerListener, &outerListener);
  Broadcaster sender;
  sender.addListener(outerListener);
  sender.addListener(&shallow);
  sender.info("1");
  sender.info("2");
  EXPECT_EQ(order, (std::vector<std::string>{"deep:1", "shallow:1", "deep:2", "shallow:2"}));
}

TEST_P(StageTest, DestroyingTheStageLeavesItsTargetAlive) {
  // Reports its own destruction through an outside flag, so that a stage deleting its target can
  // be noticed without touching the dead object.
  struct Watched : RecordingListener {
    bool* destroyed;
    explicit Watched(bool* d) : destroyed(d) {}
    ~Watched() override { *destroyed = true; }
  };
  // Must outlive the target, whose destructor writes to it at the end of the test.
  bool destroyed = false;
  Watched target(&destroyed);
  {
    Listener* stageListener = nullptr;
    auto stage = GetParam().make(&target, &stageListener);
  }
  EXPECT_FALSE(destroyed);
  Broadcaster sender;
  sender.addListener(&target);
  sender.info("after the stage");
  EXPECT_EQ(target.records.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stages, StageTest, ::testing::ValuesIn(sStages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::Logs
