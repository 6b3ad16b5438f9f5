// evalInt of a trivial subroutine against the same call made directly with call_pv on
// the same interpreter, and the cost of one interpreter start and stop.
#include <orvane/invksvc/PerlScript.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>

namespace {

using Orvane::InvkSvc::PerlScript;

// One interpreter for both call benchmarks, stopped at exit.
PerlScript& trivialScript() {
  static PerlScript perl;
  static const bool defined = [] {
    perl.setContext();
    dTHX;
    eval_pv("sub trivial { return 1 }", TRUE);
    return true;
  }();
  (void)defined;
  return perl;
}

void BM_EvalInt(benchmark::State& state) {
  PerlScript& perl = trivialScript();
  for (auto _ : state) benchmark::DoNotOptimize(perl.evalInt("trivial"));
}
BENCHMARK(BM_EvalInt)->Repetitions(7);

// The same work without the framework: one trapped scalar call and its result.
IV rawCall(pTHX) {
  dSP;
  ENTER;
  SAVETMPS;
  PUSHMARK(SP);
  PUTBACK;
  const I32 count = call_pv("trivial", G_SCALAR | G_EVAL);
  SPAGAIN;
  IV value = 0;
  if (count == 1 && !SvTRUE(ERRSV)) value = POPi;
  PUTBACK;
  FREETMPS;
  LEAVE;
  return value;
}

void BM_RawCallPv(benchmark::State& state) {
  trivialScript().setContext();
  dTHX;
  for (auto _ : state) benchmark::DoNotOptimize(rawCall(aTHX));
}
BENCHMARK(BM_RawCallPv)->Repetitions(7);

// The figure alternates short batches of both calls, so that both see the same load
// on a shared machine, and compares each side's fastest batch.
double interleavedRatio() {
  using Clock = std::chrono::steady_clock;
  PerlScript& perl = trivialScript();
  perl.setContext();
  dTHX;
  constexpr int kBatch = 2000;
  double bestEval = 1e30;
  double bestRaw = 1e30;
  for (int round = 0; round < 300; ++round) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(perl.evalInt("trivial"));
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(rawCall(aTHX));
    const auto t2 = Clock::now();
    bestEval = std::min(bestEval, std::chrono::duration<double>(t1 - t0).count());
    bestRaw = std::min(bestRaw, std::chrono::duration<double>(t2 - t1).count());
  }
  return bestEval / bestRaw;
}

void BM_StartStop(benchmark::State& state) {
  for (auto _ : state) {
    PerlScript perl;
    perl.setContext();
  }
}
BENCHMARK(BM_StartStop)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps each benchmark's best real time per iteration over its repetitions, in
// nanoseconds: on a shared, noisy machine the fastest repetition is the steadiest.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double perIteration =
            run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
        auto found = nanoseconds.find(run.run_name.function_name);
        if (found == nanoseconds.end() || perIteration < found->second) {
          nanoseconds[run.run_name.function_name] = perIteration;
        }
      }
    }
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double startStop = reporter.nanoseconds["BM_StartStop"];
  std::printf("ratio evalint_vs_call_pv %.3f\n", interleavedRatio());
  std::printf("perl_start_stop_ms %.3f\n", startStop / 1e6);
  benchmark::Shutdown();
  return 0;
}
