// A small application on the runner for the interactive runners' process tests: a
// passing and a failing test, one that logs hostile bytes, and one that waits on the
// bus until a terminate ends the process. With ORVANE_INTERACTIVE_CRASH set to segv,
// abort or overflow (of the stack), a test "crash" ends the process that way.
#include <orvane/runner/RunnerApp.h>
#include <quen/quen.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using Orvane::Tests::Case;
using Orvane::Tests::Check;

// Recurses until the stack runs out; the frame's array keeps the compiler from turning
// it into a loop, and the bound (never reached) from refusing it as endless.
int deeper(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == std::numeric_limits<int>::max()) return frame[0];
  return deeper(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  Orvane::Runner::RunnerApp app(argc, argv, "interactive-app", "1.0");
  app.add(Case("basics", "quick", "one", [](Check& c) { ORVANE_EXPECT_EQ(c, 1 + 1, 2); }));
  app.add(Case("basics", "quick", "two", [](Check& c) { c.fail("two is wrong"); }));
  // Escape sequences that would clear the screen and retitle the terminal, a bell and
  // bytes that are not UTF-8.
  app.add(Case("basics", "noisy", "hostile", [](Check& c) {
    c.info("bytes \x1b[2J\x1b]0;owned\x07 \xff\xfe end");
  }));
  // Tells the daemon that it waits (quenctl list shows the status), then serves the
  // bus until a terminate ends the process.
  app.add(Case("waiting", "bus", "wait-for-terminate", [](Check& c) {
    quen_set_status(0, "waiting");
    c.require(quen_send_status_to_daemon(0) != 0, "status sent");
    while (quen_recv_read_and_parse_message(0) != 0) {
    }
    c.fail("the bus went away");
  }));
  if (const char* how = std::getenv("ORVANE_INTERACTIVE_CRASH")) {
    const std::string kind = how;
    app.add(Case("crashes", "crashing", "crash", [kind](Check&) {
      if (kind == "overflow") deeper(0);
      if (kind != "segv") std::abort();
      // A fault of the code itself, not a signal sent to it.
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    }));
  }
  app.addShortcut("fast", {"one", "two"});
  return app.main();
}
