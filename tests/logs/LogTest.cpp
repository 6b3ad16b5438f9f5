/*
 * Checks Log, which composes messages with << and sends them to its listeners. Inserting a type
 * starts a message, further pieces are appended, endl adds a line break and ends sends the result;
 * add(), broadcast() and the shortcuts send finished text. A log keeps what it sent, so a
 * delivered Msg stays readable while the log exists. A log can also receive messages, which it
 * sends on as its own, and tests chain two logs through a Pipeline. The last tests limit the
 * number of allocations.
 */
#include <orvane/logs/Broadcaster.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/Msg.h>
#include <orvane/logs/Pipeline.h>

#include "support/AllocationCount.h"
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

// One way of sending a message and what a listener must get from it. The captureless lambdas in
// the table convert to the plain function pointer.
struct CompositionCase {
  const char* name;
  void (*compose)(Log& log);
  MsgType type;
  // A std::string rather than a C string, so that an expected text can contain a NUL, as in the
  // three characters of "a\0b".
  std::string text;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const CompositionCase& c, std::ostream* os) { *os << c.name; }

// A string inserted with << ends at its first NUL, so the 12 characters of "kept\0dropped" arrive
// as "kept"; a single '\0' character and text given to broadcast() are kept whole. A second type
// discards what was composed before it. The smallest int is written as -2147483647 - 1 because
// 2147483648 doesn't fit in an int, and the literal would take a wider type.
const CompositionCase sCompositionCases[] = {
    {"MixedPieces", [](Log& log) { log << WARNING << "a" << 3 << ' ' << true << ends; }, WARNING,
     "a3 true"},
    {"NegativeInt", [](Log& log) { log << INFO << -5 << ends; }, INFO, "-5"},
    {"IntExtremes",
     [](Log& log) { log << DEBUG << 2147483647 << ',' << (-2147483647 - 1) << ends; }, DEBUG,
     "2147483647,-2147483648"},
    {"FalseAndZero", [](Log& log) { log << ERROR << false << 0 << ends; }, ERROR, "false0"},
    {"LineBreak", [](Log& log) { log << INFO << "x" << endl
                                     << "y" << ends; }, INFO, "x\ny"},
    {"IndentedSecondLine",
     [](Log& log) {
       log << ERROR << "Caught an unexpected exception in Space::deselect()." << endl
           << "    "
           << "what happened" << ends;
     },
     ERROR, "Caught an unexpected exception in Space::deselect().\n    what happened"},
    {"StringCutAtNul",
     [](Log& log) { log << WARNING << std::string("kept\0dropped", 12) << "!" << ends; }, WARNING,
     "kept!"},
    {"StringStartingWithNul", [](Log& log) { log << INFO << std::string("\0x", 2) << "y" << ends; },
     INFO, "y"},
    {"CharNulIsKept", [](Log& log) { log << INFO << 'a' << '\0' << 'b' << ends; }, INFO,
     std::string("a\0b", 3)},
    {"NoPieces", [](Log& log) { log << ERROR << ends; }, ERROR, ""},
    {"SecondTypeRestarts", [](Log& log) { log << INFO << "discarded" << ERROR << "kept" << ends; },
     ERROR, "kept"},
    {"Add", [](Log& log) { log.add(ERROR, "finished text"); }, ERROR, "finished text"},
    {"ErrorShortcut", [](Log& log) { log.error("finished text"); }, ERROR, "finished text"},
    {"DebugShortcut", [](Log& log) { log.debug("d"); }, DEBUG, "d"},
    {"BroadcastKeepsNul", [](Log& log) { log.broadcast(INFO, std::string("a\0b", 3)); }, INFO,
     std::string("a\0b", 3)},
};

class LogCompositionTest : public ::testing::TestWithParam<CompositionCase> {};

TEST_P(LogCompositionTest, DeliversOneMessage) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  GetParam().compose(log);
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_EQ(listener.records[0].type, GetParam().type);
  EXPECT_EQ(listener.records[0].text, GetParam().text);
  // The source is the log itself, whichever way the message was sent.
  EXPECT_EQ(listener.records[0].source, &log);
}

// What one message leaves behind must not reach the next one.
TEST_P(LogCompositionTest, NextMessageCarriesOnlyItsOwnText) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  GetParam().compose(log);
  log << INFO << "next" << ends;
  ASSERT_EQ(listener.records.size(), 2u);
  EXPECT_EQ(listener.records[1].type, INFO);
  EXPECT_EQ(listener.records[1].text, "next");
}

INSTANTIATE_TEST_SUITE_P(Compositions, LogCompositionTest, ::testing::ValuesIn(sCompositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogTest, ShortMessageAfterALongOneCarriesOnlyItsOwnText) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  // Builds a text of 305 characters (300, a line break and "more"), so that anything left in the
  // buffer would show behind the single "s" that follows.
  log << WARNING << std::string(300, 'L') << endl << "more" << ends;
  log << INFO << "s" << ends;
  ASSERT_EQ(listener.records.size(), 2u);
  EXPECT_EQ(listener.records[1].text, "s");
}

TEST(LogTest, NullTextDoesNotSpoilTheNextMessage) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  const char* missing = nullptr;
  log << ERROR << "before " << missing << "after" << ends;
  log << INFO << "clean " << 7 << ends;
  ASSERT_EQ(listener.records.size(), 2u);
  EXPECT_EQ(listener.records[0].type, ERROR);
  // Only the beginning is fixed. What a null piece adds, and whether "after" still appears, is
  // left open; the test is about the next message, which must be complete, including its number.
  EXPECT_EQ(listener.records[0].text.rfind("before ", 0), 0u);
  EXPECT_EQ(listener.records[1].text, "clean 7");
}

TEST(LogTest, InsertionsChainOnTheLogItself) {
  Log log;
  // Each step is kept as a reference and compared by address, so an operator that returned a copy
  // or another stream would be noticed.
  Log& afterType = log << INFO;
  Log& afterText = afterType << "t";
  Log& afterManipulator = afterText << endl;
  Log& afterEnds = afterManipulator << ends;
  EXPECT_EQ(&afterType, &log);
  EXPECT_EQ(&afterText, &log);
  EXPECT_EQ(&afterManipulator, &log);
  EXPECT_EQ(&afterEnds, &log);
  EXPECT_EQ(&::endl(log), &log);
}

TEST(LogTest, EveryMessageGetsItsOwnMsgAndStaysValid) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  for (int i = 0; i < 1000; ++i) log << INFO << "message " << i << ends;
  ASSERT_EQ(listener.records.size(), 1000u);
  // Reading through the earliest pointers after many later messages shows they were
  // kept, not recycled (AddressSanitizer turns a freed one into a failure).
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(listener.records[i].msg->text, "message " + std::to_string(i));
    if (i > 0) {
      // Comparing neighbours catches a log that reuses one Msg for successive messages.
      EXPECT_NE(listener.records[i].msg, listener.records[i - 1].msg);
    }
  }
}

TEST(LogTest, MessagesSentWithoutListenersAreKeptToo) {
  Log log;
  // Sent before anyone listens. The listener added later must get only "heard", so earlier
  // messages are not replayed to it.
  log << INFO << "unheard" << ends;
  log.warning("also unheard");
  RecordingListener listener;
  log.addListener(&listener);
  log.error("heard");
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_EQ(listener.records[0].text, "heard");
}

TEST(LogTest, ShortcutsOnALogEnterItsOwnPath) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  // Calling through the base type shows that the log's own virtual broadcast is used, not the
  // plain Broadcaster behaviour with its temporary message.
  Broadcaster& asBroadcaster = log;
  asBroadcaster.info("via the base");
  asBroadcaster.broadcast(WARNING, "virtual");
  ASSERT_EQ(listener.records.size(), 2u);
  EXPECT_EQ(listener.records[0].source, &log);
  // Each message is the log's own kept Msg, so the pointers stay readable.
  EXPECT_EQ(listener.records[0].msg->text, "via the base");
  EXPECT_EQ(listener.records[1].msg->type(), WARNING);
}

TEST(LogTest, PipelineIntoAnotherLogMakesAnIndependentCopy) {
  Log a, b;
  Pipeline pipe(&b);
  // The pipe is registered on a before onA, so b has already sent its copy to onB when onA gets
  // the original.
  a.addListener(&pipe);
  RecordingListener onA, onB;
  a.addListener(&onA);
  b.addListener(&onB);

  a << WARNING << "shared" << endl << "text" << ends;

  ASSERT_EQ(onA.records.size(), 1u);
  ASSERT_EQ(onB.records.size(), 1u);
  // Different addresses show that b made its own Msg instead of passing on a's pointer; the source
  // is likewise b and not a.
  EXPECT_NE(onA.records[0].msg, onB.records[0].msg);
  EXPECT_EQ(onB.records[0].source, &b);
  EXPECT_EQ(onA.records[0].source, &a);
  EXPECT_EQ(onB.records[0].type, WARNING);
  EXPECT_EQ(onB.records[0].text, "shared\ntext");
  // B's copy outlives A: it belongs to B's history, not to A's.
  Msg* copy = onB.records[0].msg;
  a.removeListener(&pipe);
  EXPECT_EQ(copy->text, "shared\ntext");
}

TEST(LogTest, ReceiveReissuesWithoutTouchingTheIncomingMessage) {
  Log log;
  RecordingListener listener;
  log.addListener(&listener);
  // This message belongs to the test, so the log may neither change it nor keep it, and must send
  // a Msg of its own.
  Msg incoming(ERROR, "from elsewhere");
  Broadcaster other;
  log.receive(&other, &incoming);
  EXPECT_EQ(incoming.text, "from elsewhere");
  EXPECT_EQ(incoming.type(), ERROR);
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_NE(listener.records[0].msg, &incoming);
  // The receiving log names itself as the source, not the broadcaster that handed the message in.
  EXPECT_EQ(listener.records[0].source, &log);
  EXPECT_EQ(listener.records[0].text, "from elsewhere");
}

// A log re-issues a message before its caller's next listener sees the original.
TEST(LogTest, ChainedLogDeliversDepthFirst) {
  std::vector<std::string> order;
  OrderListener behindB(&order, "behindB"), second(&order, "second");
  Log a, b;
  Pipeline pipe(&b);
  // "quiet" travels through the pipe to b and stops at this filter, so only "second" records it.
  // "loud" passes and reaches behindB first, because the pipe was added to a before "second".
  Filter filter(&behindB, WARNING);
  b.addListener(&filter);
  a.addListener(&pipe);
  a.addListener(&second);
  a.info("quiet");
  a.error("loud");
  EXPECT_EQ(order, (std::vector<std::string>{"second:quiet", "behindB:loud", "second:loud"}));
}

TEST(LogTest, DestroyingALogLeavesItsListenersAlone) {
  // Declared outside the block so that it outlives the log.
  RecordingListener listener;
  {
    Log log;
    log.addListener(&listener);
    log.info("last words");
  }
  ASSERT_EQ(listener.records.size(), 1u);
  // Reads the recorded text and not the Msg pointer, as the Msg belonged to the log that is now
  // gone.
  EXPECT_EQ(listener.records[0].text, "last words");
  Broadcaster other;
  other.addListener(&listener);
  other.info("still listening");
  EXPECT_EQ(listener.records.size(), 2u);
}

// A log that is never used (most tests' logs) allocates nothing; once used, composing
// and sending short messages does not allocate per piece or per message.
TEST(LogMemoryTest, ALogAllocatesNothingUntilItIsUsedAndLittleAfter) {
  {
    // Counts in a block of its own, so that the unused log is measured apart from the busy one
    // below.
    TestSupport::AllocationCount allocations;
    { Log unused; }
    EXPECT_EQ(allocations.count, 0);
  }
  TestSupport::AllocationCount allocations;
  {
    Log log;
    for (int i = 0; i < 1000; ++i) log << INFO << "short " << i << ' ' << true << ends;
  }
  // A thousand messages of five insertions plus ends stay under 20 allocations in total, which
  // leaves room for growing storage but not for one allocation per message.
  EXPECT_LT(allocations.count, 20);
}

// Unheard messages are kept without a Msg and a text allocation each: ten thousand of
// them take a few dozen growing chunks, not ten thousand blocks.
TEST(LogMemoryTest, UnheardMessagesAreKeptWithoutAnAllocationEach) {
  Log log;
  // Built before counting starts. It is too long for the small buffer inside common std::string
  // implementations, so a string copied for each message would show up as 10000 allocations.
  const std::string text = "Adding test \"a_test_with_a_longer_name\" to the tag space.";
  TestSupport::AllocationCount allocations;
  for (int i = 0; i < 10000; ++i) log.broadcast(DEBUG, text);
  EXPECT_LT(allocations.count, 50);
}

// Heard and unheard messages interleaved, with records far larger than a chunk: every
// Msg that a listener was given stays readable until the log goes (AddressSanitizer
// turns a moved or freed one into a failure).
TEST(LogMemoryTest, DeliveredMessagesStayValidAmongUnheardOnes) {
  Log log;
  RecordingListener listener;
  for (int round = 0; round < 40; ++round) {
    // Sent while the listener is detached, so these go into the log's history without being
    // recorded.
    for (int i = 0; i < 50; ++i) log << DEBUG << "unheard " << round << ' ' << i << ends;
    // The size grows with the round, from an empty text in round 0 to 195000 characters in round
    // 39.
    log.broadcast(INFO, std::string(static_cast<std::size_t>(round) * 5000, 'x'));
    log.addListener(&listener);
    for (int i = 0; i < round; ++i) log << WARNING << "heard " << round << ' ' << i << ends;
    // Detached again so that the next round's first messages are unheard; without this the
    // expected total below would not hold.
    log.removeListener(&listener);
  }
  // Round r delivers r heard messages, so the total is 0 + 1 + ... + 39 = 780.
  ASSERT_EQ(listener.records.size(), 40u * 39u / 2u);
  // Runs on across the rounds, because the listener recorded all heard messages in one sequence.
  std::size_t k = 0;
  for (int round = 0; round < 40; ++round)
    for (int i = 0; i < round; ++i, ++k) {
      EXPECT_EQ(listener.records[k].msg->text,
                "heard " + std::to_string(round) + " " + std::to_string(i));
      EXPECT_EQ(listener.records[k].msg->type(), WARNING);
    }
}

}  // namespace
}  // namespace Orvane::Logs
