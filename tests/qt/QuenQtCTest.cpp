// QuenQtC dispatching bus traffic from a running Qt event loop.
#include <orvane/qt/QuenQtC.h>

#include "ProcessWatch.h"
#include "QuenTestSupport.h"

#include <quen/quen.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

namespace Orvane::TestSupport {
namespace {

// The bus callback is a plain function that receives only a connection number, so it reaches the
// application and the quota through these two variables. SetUp and runUntil set them.
QCoreApplication* sApp = nullptr;
std::size_t sQuitAfter = 0;

void quittingCallback(int connection) {
  // Records before it counts, so that the message that fills the quota is among the recorded ones
  // when the loop ends.
  recordingCallback(connection);
  if (recordedMessages().size() >= sQuitAfter) sApp->quit();
}

class QuenQtCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    mApp = std::make_unique<QCoreApplication>(mArgc, mArgv);
    sApp = mApp.get();
    char name[] = "qtapp";
    char* argv[] = {name, nullptr};
    int argc = 1;
    int id = -1;
    ASSERT_EQ(quen_init(&argc, argv, &id), 1);
    char error[QUEN_ERROR_BUFFER_SIZE];
    ASSERT_EQ(quen_invoke(&mPeer, "quen_test_peer", "", "", 0, error, ""), 1) << error;
    recordedMessages().clear();
    quen_set_callback(quittingCallback);
  }
  void TearDown() override {
    quen_deinit();
    recordedMessages().clear();
    stopSandboxDaemon();
    sApp = nullptr;
  }

  /// Runs the event loop until the callback has seen `count` messages or 10 s passed.
  bool runUntil(std::size_t count) {
    sQuitAfter = count;
    bool timedOut = false;
    // Turns a message that does not arrive into a failed test instead of a loop that runs forever.
    QTimer::singleShot(10000, mApp.get(), [&] {
      timedOut = true;
      mApp->quit();
    });
    mApp->exec();
    return !timedOut;
  }

  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives. These
  // members are declared before mApp, so they are destroyed after it.
  int mArgc = 1;
  char mName[8] = "qttest";
  char* mArgv[2] = {mName, nullptr};
  std::unique_ptr<QCoreApplication> mApp;
  int mPeer = -1;
};

TEST_F(QuenQtCTest, EventLoopDispatchesReplies) {
  QuenQtC bus(mApp.get(), "bus");
  EXPECT_EQ(bus.objectName(), "bus");
  EXPECT_EQ(bus.parent(), mApp.get());
  ASSERT_EQ(quen_send_msg(mPeer, QUEN_CAT_REQUEST, "burst 2", 0), 1);
  // "burst 2" brings three messages: seq 0, seq 1 and the closing done 2.
  ASSERT_TRUE(runUntil(3));
  ASSERT_EQ(recordedMessages().size(), 3u);
  EXPECT_EQ(recordedMessages()[0].text, "seq 0");
  EXPECT_EQ(recordedMessages()[1].text, "seq 1");
  EXPECT_EQ(recordedMessages()[2].text, "done 2");
  for (const auto& message : recordedMessages()) EXPECT_EQ(message.connection, mPeer);
}

TEST_F(QuenQtCTest, MessagesQueuedBeforeTheLoopAreDispatched) {
  int slow = -1;
  char error[QUEN_ERROR_BUFFER_SIZE];
  ASSERT_EQ(quen_invoke(&slow, "quen_test_peer", "", "", 0, error, ""), 1) << error;
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  ASSERT_EQ(quen_send_msg(slow, QUEN_CAT_REQUEST, "pid", 0), 1);
  ASSERT_EQ(quen_wait(slow, &category, text, nullptr, 8, 0), 1);
  // The pid goes to the Releaser below, which needs to know the process of the slow peer.
  const pid_t slowPid = std::atoi(text);
  TellPipe tell;
  int busy = -1;
  ASSERT_EQ(quen_invoke(&busy, "quen_test_peer", "", tell.option().c_str(), 0, error, ""), 1)
      << error;
  tell.handedOver();
  ASSERT_EQ(quen_send_msg(busy, QUEN_CAT_REQUEST, "burst 1", 0), 1);
  // The slow peer answers only once the burst is out and the wait for that answer has
  // read it off its socket into the queue.
  Releaser releaser(slowPid, &tell);
  ASSERT_EQ(quen_send_msg(slow, QUEN_CAT_REQUEST, "hold x", 0), 1);
  ASSERT_EQ(quen_wait(slow, &category, text, nullptr, 8, 0), 1);
  ASSERT_EQ(releaser.finish(), "");
  ASSERT_STREQ(text, "x");
  // Created only now, when the burst has already left its socket for the queue. A bus that reacted
  // to new socket data alone would leave both messages there, and runUntil would time out.
  QuenQtC bus(mApp.get(), nullptr);
  EXPECT_TRUE(bus.objectName().isEmpty());
  ASSERT_TRUE(runUntil(2));
  EXPECT_EQ(recordedMessages()[0].text, "seq 0");
  EXPECT_EQ(recordedMessages()[1].text, "done 1");
}

TEST_F(QuenQtCTest, PeerGoneReachesTheCallbackFromTheLoop) {
  QuenQtC bus(mApp.get(), nullptr);
  ASSERT_EQ(quen_send_msg(mPeer, QUEN_CAT_REQUEST, "crash", 0), 1);
  // The peer sends no answer to "crash"; the one message that ends the loop is the notice that it
  // is gone.
  ASSERT_TRUE(runUntil(1));
  EXPECT_EQ(recordedMessages()[0].category, QUEN_CAT_PEER_GONE);
}

}  // namespace
}  // namespace Orvane::TestSupport
