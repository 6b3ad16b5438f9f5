// A runner application for the sharding tests, run as a process: two families of
// groups with different weights, overlapping shortcuts, a failing test, and a test
// that serves the bus until it is terminated. With ORVANE_SHARD_PROBE_HOLD set, the
// application also serves the bus after the run has ended, until it is terminated, so
// that the run's final status can be seen on the bus.
#include <orvane/runner/RunnerApp.h>
#include <quen/quen.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Orvane::Runner::Result;
using Orvane::Runner::RunSummary;
using Orvane::Tests::Case;
using Orvane::Tests::Check;

void serveUntilTerminated() {
  while (quen_recv_read_and_parse_message(0) != 0) {
  }
}

class HoldAtEnd : public Orvane::Runner::Reporter {
 public:
  bool open(std::string&) override { return true; }
  void runStarted(const RunSummary&) override {}
  void testStarted(const Result&, int, int) override {}
  void testEnded(const Result&, int, int) override {}
  void runEnded(const RunSummary&) override { serveUntilTerminated(); }
};

}  // namespace

int main(int argc, char** argv) {
  Orvane::Runner::RunnerApp app(argc, argv, "shard-probe", "1.0");
  const auto pass = [](Check& c) { ORVANE_EXPECT_EQ(c, 1 + 1, 2); };
  app.add(Case("alpha", "a1", "a1-x", pass));
  app.add(Case("alpha", "a1", "a1-y", pass));
  app.add(Case("alpha", "a1", "a1-z", pass));
  app.add(Case("alpha", "a2", "a2-x", pass).withWeight(5));
  app.add(Case("beta", "b1", "b1-x", pass));
  app.add(Case("beta", "b1", "b1-y", pass).withWeight(2));
  app.add(Case("beta", "b2", "b2-x", pass).withWeight(3));
  app.add(Case("beta", "b3", "b3-x", pass));
  app.add(Case("ctl", "outcome", "fail-one", [](Check& c) { c.fail("as planned"); }));
  app.add(Case("ctl", "bus", "wait", [](Check& c) {
    serveUntilTerminated();
    c.fail("the bus went away");
  }));
  // A group that a second family shares.
  if (std::getenv("ORVANE_SHARD_PROBE_SHARED_GROUP") != nullptr) app.add(Case("gamma", "a1", "a1-w", pass));
  app.addShortcut("quick", {"a1", "b1-x"});
  app.addShortcut("heavy", {"a2-x", "beta"});
  app.addShortcut("overlap", {"quick", "heavy", "a1-x"});
  app.addShortcut("everything", {"alpha", "beta"});
  if (std::getenv("ORVANE_SHARD_PROBE_HOLD") != nullptr) app.addReporter(std::make_unique<HoldAtEnd>());
  return app.main();
}
