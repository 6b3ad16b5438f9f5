// The example application on a live bus while its graphical controller runs: a
// terminate from quenctl ends it with 0, and a request it cannot handle is answered
// negatively with the request's own text.
#include "LiveBus.h"
#include "doubles/ArgvBuilder.h"

#include <quen/quen.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Orvane::TestSupport {
namespace {

// A terminate ends the process with exit() from inside the Qt event loop, with Qt's
// threads and caches still alive, by design. The sanitizer build's leak check cannot
// stop those threads reliably at that moment, so it is off for this child only.
const EnvironmentChanges sOffscreen{{"QT_QPA_PLATFORM", "offscreen"},
                                    {"ASAN_OPTIONS", "detect_leaks=0:allocator_may_return_null=1"}};

TEST(BusProcessTest, TerminateFromQuenctlEndsTheRunWithZero) {
  startDaemon();
  ChildProcess app({builtProgram("orvane-demo"), "--graphical"}, {sOffscreen});
  ASSERT_TRUE(waitUntilConnected(app.pid()));
  const ProgramRun ctl =
      runProgram({builtProgram("quenctl"), "terminate", std::to_string(app.pid())});
  EXPECT_EQ(ctl.status, 0) << ctl.err;
  const ProgramRun r = app.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(BusProcessTest, UnansweredRequestGetsANegativeReply) {
  startDaemon();
  ArgvBuilder args{"bus-process-test"};
  int argc = args.argc();
  int id = -1;
  ASSERT_NE(quen_init(&argc, args.argv(), &id), 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int peer = -1;
  char error[QUEN_ERROR_BUFFER_SIZE] = {};
  ASSERT_NE(quen_invoke(&peer, "orvane-demo", "", "--graphical", 0, error, ""), 0) << error;

  const char request[] = "what is your status?";
  ASSERT_NE(quen_send_msg(peer, QUEN_CAT_REQUEST, request, static_cast<int>(std::strlen(request))),
            0);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE] = {};
  char area[8];
  ASSERT_NE(quen_wait(peer, &category, text, area, 8, 0), 0);
  EXPECT_EQ(category, QUEN_CAT_NEGATIVE_REPLY);
  EXPECT_STREQ(text, request);

  // A terminate over the same connection ends the peer, which then goes.
  ASSERT_NE(quen_send_msg(peer, QUEN_CAT_TERMINATE, "", 0), 0);
  ASSERT_NE(quen_wait(peer, &category, text, area, 8, 0), 0);
  EXPECT_EQ(category, QUEN_CAT_PEER_GONE);
  EXPECT_NE(quen_deinit(), 0);
}

}  // namespace
}  // namespace Orvane::TestSupport
