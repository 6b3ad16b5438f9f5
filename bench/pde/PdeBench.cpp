// TOV scripts over the bus against the bus's own request/reply round trip, and many
// scripts in flight at once. Needs the daemon and the simulator beside this program.
#include <benchmark/benchmark.h>
#include <orvane/invksvc/TOVScript.h>
#include <quen/quen.h>
#include <sched.h>

#include "doubles/ChildProcess.h"
#include "doubles/MinimalApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

int sRawPeer = -1;

bool rawRoundTrip() {
  static const char request[] = "PING 0001 return 1;";
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  char scratch[8];
  return quen_send_msg(sRawPeer, QUEN_CAT_REQUEST, request, sizeof request - 1) &&
         quen_wait(sRawPeer, &category, text, scratch, 8, 0);
}

// The baseline: one request to a simulator of its own, answered by the bus peer
// directly (it declines a request it does not know), read back with quen_wait.
void BM_QuenRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    if (!rawRoundTrip()) {
      state.SkipWithError("bus round trip failed");
      break;
    }
  }
}

void BM_TOVScriptEvalWait(benchmark::State& state) {
  Orvane::InvkSvc::TOVScript script("return 1;");
  for (auto _ : state) {
    if (!script.eval() || !script.wait() || script.failed()) {
      state.SkipWithError("script failed");
      break;
    }
  }
}

BENCHMARK(BM_QuenRoundTrip)->UseRealTime()->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_TOVScriptEvalWait)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median")
        mTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> mTimes;
};

// The machine is shared and its load drifts, so the figure comes from short
// alternating rounds of both loops; the median of the per-round ratios is reported.
double interleavedRatio(double& rawMedian, double& tovMedian) {
  using Clock = std::chrono::steady_clock;
  const int kRounds = 201;
  const int kPerRound = 50;
  Orvane::InvkSvc::TOVScript script("return 1;");
  std::vector<double> ratios;
  std::vector<double> raws;
  std::vector<double> tovs;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i)
      if (!rawRoundTrip()) return -1;
    const auto t1 = Clock::now();
    for (int i = 0; i < kPerRound; ++i)
      if (!script.eval() || !script.wait() || script.failed()) return -1;
    const auto t2 = Clock::now();
    const double raw = std::chrono::duration<double, std::micro>(t1 - t0).count() / kPerRound;
    const double tov = std::chrono::duration<double, std::micro>(t2 - t1).count() / kPerRound;
    raws.push_back(raw);
    tovs.push_back(tov);
    ratios.push_back(tov / raw);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  rawMedian = median(raws);
  tovMedian = median(tovs);
  return median(ratios);
}

// 100 live scripts, each evaluated before any of them is waited for, 100 rounds.
int scriptsInFlight() {
  const int kScripts = 100;
  const int kRounds = 100;
  std::vector<std::unique_ptr<Orvane::InvkSvc::TOVScript>> scripts;
  for (int i = 0; i < kScripts; ++i)
    scripts.push_back(
        std::make_unique<Orvane::InvkSvc::TOVScript>("return \"r" + std::to_string(i) + "\";"));
  int completed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (auto& script : scripts) script->eval();
    for (int i = 0; i < kScripts; ++i) {
      if (scripts[i]->wait() && !scripts[i]->failed() &&
          scripts[i]->result() == "r" + std::to_string(i))
        ++completed;
    }
  }
  return completed;
}

}  // namespace

int main(int argc, char** argv) {
  // Every process of the run (this one, the daemon and both simulators inherit it)
  // shares one processor, so that both loops pay the same hand-over between processes
  // instead of cross-processor wake-ups, whose cost varies with the machine's load.
  if (std::getenv("PDE_BENCH_ANY_CPU") == nullptr) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu() < 0 ? 0 : ::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  // The build tree mirrors an installation: the start script lies in ../share/zerith.
  ::setenv("ZERITH_DIR", (Orvane::TestSupport::programDirectory() + "/../share/zerith").c_str(), 0);
  benchmark::Initialize(&argc, argv);
  Orvane::TestSupport::MinimalApp app("pde_bench");
  if (!app.startup()) return 1;
  char error[QUEN_ERROR_BUFFER_SIZE] = "";
  if (!quen_invoke(&sRawPeer, "zerithde", "", "-env de_sim -ng", 0, error, "")) {
    std::fprintf(stderr, "cannot launch the simulator: %s\n", error);
    return 1;
  }
  // Launch and load the script's design environment before timing anything.
  Orvane::InvkSvc::TOVScript warmUp("return 1;");
  if (!warmUp.eval() || !warmUp.wait() || warmUp.failed()) return 1;

  benchmark::RunSpecifiedBenchmarks();
  double rawUs = 0;
  double tovUs = 0;
  const double ratio = interleavedRatio(rawUs, tovUs);
  const int completed = scriptsInFlight();
  quen_kill(sRawPeer);
  app.cleanup();

  std::printf("tovscript_eval_wait_us %.1f\n", tovUs);
  std::printf("quen_rtt_us %.1f\n", rawUs);
  std::printf("ratio tovscript_vs_quen_rtt %.2f\n", ratio);
  std::printf("scripts_in_flight_completed %d\n", completed);
  return 0;
}
