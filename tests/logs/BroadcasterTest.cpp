/*
 * Checks how Broadcaster delivers messages, using listeners that record what they receive. The
 * severity shortcuts call the virtual broadcast(type, text), which passes one temporary message to
 * the registered entries in the order they were added. Registration is by address and a listener
 * may be entered more than once, so several tests count deliveries before and after a removal. The
 * tests own the listeners and read the recorded text after the broadcast has returned.
 */
#include <orvane/logs/Broadcaster.h>
#include <orvane/logs/Msg.h>

#include "support/RecordingListener.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvane::Logs {
namespace {

using TestSupport::OrderListener;
using TestSupport::RecordingListener;

// Detects whether broadcast(Msg*) can be called from outside the class hierarchy.
template <typename T, typename = void>
struct PublicMsgBroadcast : std::false_type {};
// Chosen only when the call in decltype compiles. Access checks are part of template substitution,
// so an overload that is not public makes this version drop out and leaves the false one above.
template <typename T>
struct PublicMsgBroadcast<
    T, std::void_t<decltype(std::declval<T&>().broadcast(static_cast<Msg*>(nullptr)))>>
    : std::true_type {};

TEST(BroadcasterTest, DeliveringAGivenMessageIsNotPublic) {
  EXPECT_FALSE(PublicMsgBroadcast<Broadcaster>::value);
}

TEST(BroadcasterTest, WithoutListenersBroadcastDoesNothingElse) {
  Broadcaster broadcaster;
  // Nothing is stored for later: the listener added afterwards receives only the second message.
  broadcaster.broadcast(INFO, "nobody listens");
  RecordingListener late;
  broadcaster.addListener(&late);
  broadcaster.broadcast(WARNING, "now somebody does");
  ASSERT_EQ(late.records.size(), 1u);
  EXPECT_EQ(late.records[0].text, "now somebody does");
}

TEST(BroadcasterTest, ListenersReceiveInTheOrderTheyWereAdded) {
  // Several journals write to one shared list, which makes the order between listeners visible;
  // separate records would show only the order within each.
  struct Journal : Listener {
    std::vector<std::pair<int, std::string>>* entries;
    int id;
    Journal(std::vector<std::pair<int, std::string>>* e, int i) : entries(e), id(i) {}
    void receive(Broadcaster*, Msg* msg) override { entries->emplace_back(id, msg->text); }
  };
  std::vector<std::pair<int, std::string>> entries;
  Journal first(&entries, 1), second(&entries, 2), third(&entries, 3);
  Broadcaster broadcaster;
  // The order 2, 1, 3 differs from both the ids and the order of construction, so only delivery by
  // registration can match.
  broadcaster.addListener(&second);
  broadcaster.addListener(&first);
  broadcaster.addListener(&third);
  broadcaster.info("a");
  broadcaster.info("b");
  const std::vector<std::pair<int, std::string>> expected = {{2, "a"}, {1, "a"}, {3, "a"},
                                                             {2, "b"}, {1, "b"}, {3, "b"}};
  EXPECT_EQ(entries, expected);
}

TEST(BroadcasterTest, EveryListenerGetsTheSameTemporaryMessageWithItAsSource) {
  Broadcaster broadcaster;
  RecordingListener a, b;
  broadcaster.addListener(&a);
  broadcaster.addListener(&b);
  broadcaster.error("boom");
  ASSERT_EQ(a.records.size(), 1u);
  ASSERT_EQ(b.records.size(), 1u);
  // Only the addresses are compared. The message is temporary, so its pointer must not be followed
  // once the broadcast is over.
  EXPECT_EQ(a.records[0].msg, b.records[0].msg);
  EXPECT_EQ(a.records[0].source, &broadcaster);
  EXPECT_EQ(b.records[0].source, &broadcaster);
}

// Each entry counts for itself: two entries give 2 records for "x", one entry adds a third for
// "y", and none leaves the total at 3 for "z".
TEST(BroadcasterTest, ListenerAddedTwiceReceivesTwiceUntilOneEntryIsRemoved) {
  Broadcaster broadcaster;
  RecordingListener twice;
  broadcaster.addListener(&twice);
  broadcaster.addListener(&twice);
  broadcaster.info("x");
  EXPECT_EQ(twice.records.size(), 2u);
  EXPECT_TRUE(broadcaster.removeListener(&twice));
  broadcaster.info("y");
  // ASSERT stops here on a wrong size, because the next line reads index 2.
  ASSERT_EQ(twice.records.size(), 3u);
  EXPECT_EQ(twice.records[2].text, "y");
  EXPECT_TRUE(broadcaster.removeListener(&twice));
  EXPECT_FALSE(broadcaster.removeListener(&twice));
  broadcaster.info("z");
  EXPECT_EQ(twice.records.size(), 3u);
}

TEST(BroadcasterTest, RemovingTheEarliestEntryKeepsTheOthersInOrder) {
  std::vector<std::string> order;
  OrderListener a(&order, "a"), b(&order, "b");
  Broadcaster broadcaster;
  broadcaster.addListener(&a);
  broadcaster.addListener(&b);
  broadcaster.addListener(&a);
  // The entries are a, b, a. Taking out the first leaves b, a; taking out the last would give
  // "a:m" before "b:m".
  ASSERT_TRUE(broadcaster.removeListener(&a));
  broadcaster.info("m");
  EXPECT_EQ(order, (std::vector<std::string>{"b:m", "a:m"}));
}

TEST(BroadcasterTest, RemovingAnUnknownListenerChangesNothing) {
  Broadcaster broadcaster;
  RecordingListener listed, stranger;
  broadcaster.addListener(&listed);
  EXPECT_FALSE(broadcaster.removeListener(&stranger));
  broadcaster.info("still here");
  EXPECT_EQ(listed.records.size(), 1u);
  EXPECT_TRUE(stranger.records.empty());
}

struct ShortcutCase {
  const char* name;
  // A member pointer lets one test body run all four shortcuts.
  void (Broadcaster::*call)(const std::string&);
  MsgType type;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << c.name; }

const ShortcutCase sShortcutCases[] = {
    {"Debug", &Broadcaster::debug, DEBUG},
    {"Info", &Broadcaster::info, INFO},
    {"Warning", &Broadcaster::warning, WARNING},
    {"Error", &Broadcaster::error, ERROR},
};

class BroadcasterShortcutTest : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(BroadcasterShortcutTest, DeliversItsSeverity) {
  Broadcaster broadcaster;
  RecordingListener listener;
  broadcaster.addListener(&listener);
  (broadcaster.*GetParam().call)("text of " + std::string(GetParam().name));
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_EQ(listener.records[0].type, GetParam().type);
  EXPECT_EQ(listener.records[0].text, "text of " + std::string(GetParam().name));
}

// The shortcuts go through the virtual broadcast, so an override sees them.
TEST_P(BroadcasterShortcutTest, ReachesAnOverridingBroadcast) {
  // Records the severity and delivers nothing, so a single entry shows that the shortcut made
  // exactly one virtual call.
  struct Counting : Broadcaster {
    std::vector<MsgType> seen;
    void broadcast(MsgType type, const std::string&) override { seen.push_back(type); }
  };
  Counting counting;
  (counting.*GetParam().call)("x");
  EXPECT_EQ(counting.seen, std::vector<MsgType>{GetParam().type});
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, BroadcasterShortcutTest, ::testing::ValuesIn(sShortcutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::Logs
