// A small application on the runner, run as a process by the runner's process tests:
// one test of each outcome, a test that waits on the bus until it is terminated, and
// the tests that the file reports must survive (a log of every byte, a tag made of
// XML's metacharacters, an exception that is no std::exception, a test that holds the
// run so that it can be killed), and tests that end in odd ways (one that calls exit(),
// one whose forked child does, one that holds the run with a forked child
// whose pid goes to ORVANE_RUNNER_PROBE_CHILD, one that moves to the folder that
// ORVANE_RUNNER_PROBE_CHDIR names, one that holds the run without reading the bus until
// the FIFO named by ORVANE_RUNNER_PROBE_GATE gives a line). With
// ORVANE_RUNNER_PROBE_EVENTS set, every reporter event is also written to that file,
// one line each, as it happens.
#include <orvane/runner/RunnerApp.h>
#include <quen/quen.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Orvane::Runner::Result;
using Orvane::Runner::RunSummary;
using Orvane::Tests::Case;
using Orvane::Tests::Check;

class EventFile : public Orvane::Runner::Reporter {
 public:
  explicit EventFile(const char* path) : mPath(path) {}
  ~EventFile() override {
    if (mFile != nullptr) std::fclose(mFile);
  }
  bool open(std::string& error) override {
    mFile = std::fopen(mPath.c_str(), "w");
    if (mFile == nullptr) error = "cannot open " + mPath;
    return mFile != nullptr;
  }
  void runStarted(const RunSummary& run) override { line("runStarted " + std::to_string(run.testTags.size())); }
  void testStarted(const Result& test, int, int) override { line("testStarted " + test.tag); }
  void testEnded(const Result& result, int, int) override {
    line("testEnded " + result.tag + " " + Orvane::Runner::statusName(result.status) + ": " + result.message);
  }
  void runEnded(const RunSummary& run) override { line("runEnded " + run.stopReason); }

 private:
  void line(const std::string& text) {
    std::fprintf(mFile, "%s\n", text.c_str());
    std::fflush(mFile);
  }
  std::string mPath;
  std::FILE* mFile = nullptr;
};

// Announces `status` on the bus (quenctl list shows it), then serves the bus until a
// terminate ends the process or a kill ends it harder.
void holdOnTheBus(Check& c, const char* status) {
  quen_set_status(0, status);
  c.require(quen_send_status_to_daemon(0) != 0, "status sent");
  while (quen_recv_read_and_parse_message(0) != 0) {
  }
  c.fail("the bus went away");
}

// Every byte from 0x00 to 0xFF, then UTF-8 that no decoder accepts: an overlong
// slash, an encoded surrogate, a cut sequence, a five-byte form and a code point
// beyond U+10FFFF.
std::string hostileBytes() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  return bytes + "|\xC0\xAF|\xED\xA0\x80|\xE2\x82|\xF8\x88\x80\x80\x80|\xF4\x90\x80\x80|";
}

}  // namespace

int main(int argc, char** argv) {
  Orvane::Runner::RunnerApp app(argc, argv, "runner-probe", "1.0");
  app.add(Case("probe", "outcomes", "pass", [](Check& c) { ORVANE_EXPECT_EQ(c, 6 * 7, 42); }));
  app.add(Case("probe", "outcomes", "fail", [](Check& c) { ORVANE_EXPECT_EQ(c, 7 / 2, 4); }));
  app.add(Case("probe", "outcomes", "boom", [](Check&) { throw std::runtime_error("boom"); }));
  app.add(Case("probe", "outcomes", "skip", [](Check& c) { c.fail("ran"); })
              .onlyIf([] { return false; }, "no lab here"));
  app.add(Case("probe", "bus", "wait-for-terminate", [](Check& c) { holdOnTheBus(c, "waiting"); }));
  app.add(Case("probe", "bus", "after-terminate", [](Check&) {}));
  // Holds the run only where ORVANE_RUNNER_PROBE_HOLD is set, so that a run can be
  // killed in the middle and its resumption then goes through.
  app.add(Case("probe", "reports", "hold", [](Check& c) {
    if (std::getenv("ORVANE_RUNNER_PROBE_HOLD") != nullptr) holdOnTheBus(c, "holding");
  }));
  app.add(Case("probe", "reports", "bytes", [](Check& c) {
    c.info(hostileBytes());
    c.fail(hostileBytes());
  }));
  app.add(Case("probe", "reports", "meta<>&\"']]>", [](Check& c) { c.warning("<>&\"']]>"); }));
  app.add(Case("probe", "reports", "throw-int", [](Check&) { throw 42; }));
  app.add(Case("probe", "ends", "exit-zero", [](Check&) { std::exit(0); }));
  app.add(Case("probe", "ends", "fork-exit", [](Check& c) {
    const pid_t child = ::fork();
    if (child == 0) std::exit(0);
    int status = -1;
    c.require(child > 0 && ::waitpid(child, &status, 0) == child, "child reaped");
    ORVANE_EXPECT_EQ(c, status, 0);
  }));
  app.add(Case("probe", "ends", "fork-hold", [](Check& c) {
    const char* pidFile = std::getenv("ORVANE_RUNNER_PROBE_CHILD");
    if (pidFile == nullptr) return;
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    c.require(child > 0 && static_cast<bool>(std::ofstream(pidFile) << child << "\n"), "the child started");
    holdOnTheBus(c, "holding");
  }));
  app.add(Case("probe", "ends", "chdir", [](Check& c) {
    if (const char* to = std::getenv("ORVANE_RUNNER_PROBE_CHDIR")) c.require(::chdir(to) == 0, "moved");
  }));
  app.add(Case("probe", "ends", "gate", [](Check& c) {
    const char* gate = std::getenv("ORVANE_RUNNER_PROBE_GATE");
    if (gate == nullptr) return;
    quen_set_status(0, "gated");
    c.require(quen_send_status_to_daemon(0) != 0, "status sent");
    std::ifstream in(gate);
    std::string line;
    c.require(static_cast<bool>(std::getline(in, line)), "the gate opened");
  }));
  app.addShortcut("green", {"pass", "skip"});
  if (const char* events = std::getenv("ORVANE_RUNNER_PROBE_EVENTS"))
    app.addReporter(std::make_unique<EventFile>(events));
  return app.main();
}
