// How fast the runner recovers from a test that timed out on the design environment:
// from the test's deadline to the next test's first script, answered by a simulator
// launched anew. The baseline is the same relaunch without a time-out: the design
// environment ended between two tests and the next script starting a new one. Needs
// the daemon and the simulator beside this program. TIMEOUT_BENCH_GRACE sets the grace
// in seconds (1 by default); with ZERITHDE_IGNORE_SIGTERM=1 the simulator has to be
// killed, so the recovery shows the whole grace.
#include <benchmark/benchmark.h>
#include <orvane/invksvc/PDE.h>
#include <orvane/invksvc/TOVScript.h>
#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Engine.h>

#include "doubles/ChildProcess.h"
#include "doubles/MinimalApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Orvane::InvkSvc::TOVScript;
using Orvane::Tests::Case;
using Orvane::Tests::Check;

constexpr double sLimit = 0.2;
double sGrace = 1.0;
std::vector<double> sRecoveries, sRelaunches;

bool answered(TOVScript& script) { return script.eval() && script.wait() && !script.failed(); }

// One run of two tests: one that waits past its limit, one whose first script has to
// start a new simulator. The milliseconds from the first one's deadline to the answer.
double recoveryMs() {
  Clock::time_point deadline, answer;
  bool ok = false;
  const Case hang("bench", "timeouts", "hang", [&](Check&) {
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sLimit));
    TOVScript script("wait 10000;");
    answered(script);
  });
  const Case next("bench", "timeouts", "next", [&](Check&) {
    TOVScript script("return 1;");
    ok = answered(script);
    answer = Clock::now();
  });
  Orvane::Runner::RunOptions options;
  options.timeoutSeconds = sLimit;
  options.graceSeconds = sGrace;
  options.echo = false;
  Orvane::Runner::Engine engine(options, {});
  std::vector<Orvane::Runner::Item> items(2);
  items[0].tag = "hang";
  items[0].testCase = &hang;
  items[1].tag = "next";
  items[1].testCase = &next;
  const Orvane::Runner::RunSummary summary = engine.run(items, {"hang", "next"});
  if (!ok || summary.timeouts != 1 || summary.passed != 1) return -1;
  return std::chrono::duration<double, std::milli>(answer - deadline).count();
}

// The baseline: the design environment ended between tests, then a first script.
double relaunchMs() {
  TOVScript warm("return 1;");
  if (!answered(warm)) return -1;
  const auto start = Clock::now();
  Orvane::InvkSvc::PDE::shutDown(0);
  TOVScript script("return 1;");
  if (!answered(script)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_TimeoutRecovery(benchmark::State& state) {
  for (auto _ : state) {
    const double ms = recoveryMs();
    if (ms < 0) {
      state.SkipWithError("the time-out or the relaunch failed");
      break;
    }
    sRecoveries.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

void BM_Relaunch(benchmark::State& state) {
  for (auto _ : state) {
    const double ms = relaunchMs();
    if (ms < 0) {
      state.SkipWithError("the relaunch failed");
      break;
    }
    sRelaunches.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
}

BENCHMARK(BM_Relaunch)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeoutRecovery)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The build tree mirrors an installation: the start script lies in ../share/zerith.
  ::setenv("ZERITH_DIR", (Orvane::TestSupport::programDirectory() + "/../share/zerith").c_str(), 0);
  if (const char* grace = std::getenv("TIMEOUT_BENCH_GRACE")) sGrace = std::atof(grace);
  benchmark::Initialize(&argc, argv);
  Orvane::TestSupport::MinimalApp app("timeouts_bench");
  if (!app.startup()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Orvane::InvkSvc::PDE::shutDown(0);
  app.cleanup();

  const double recovery = median(sRecoveries);
  const double relaunch = median(sRelaunches);
  std::printf("timeout_recovery_ms %.1f\n", recovery);
  std::printf("relaunch_ms %.1f\n", relaunch);
  std::printf("grace_ms %.0f\n", sGrace * 1000);
  std::printf("goal_ms %.0f\n", sGrace * 1000 + 100);
  if (relaunch > 0) std::printf("ratio timeout_recovery_vs_relaunch %.2f\n", recovery / relaunch);
  return recovery >= 0 && recovery <= sGrace * 1000 + 100 ? 0 : 1;
}
