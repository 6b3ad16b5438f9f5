// Delivery through Log -> Filter -> StderrListener against a baseline that formats
// the same record and writes it with fwrite + fflush, both with standard error on
// /dev/null; and the memory that a log's history keeps per message.
#include <orvane/logs/Filter.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/StderrListener.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Orvane::Logs;

const char* const sText = "benchmark message number ";
constexpr int kIterations = 100000;
constexpr int kRepetitions = 15;

void BM_Log(benchmark::State& state) {
  StderrListener toStderr;
  Filter filter(&toStderr, INFO);
  Log log;
  log.addListener(&filter);
  int i = 0;
  for (auto _ : state) log << INFO << sText << i++ << ends;
}

void BM_LogAdd(benchmark::State& state) {
  StderrListener toStderr;
  Filter filter(&toStderr, INFO);
  Log log;
  log.addListener(&filter);
  const std::string text = std::string(sText) + "12345";
  for (auto _ : state) log.add(INFO, text);
}

void BM_Fwrite(benchmark::State& state) {
  char record[256];
  int i = 0;
  for (auto _ : state) {
    const int n = std::snprintf(record, sizeof record, "[INFO] %s%d\n", sText, i++);
    std::fwrite(record, 1, static_cast<std::size_t>(n), stderr);
    std::fflush(stderr);
  }
}

// A fixed number of iterations keeps each log's history, which only grows, at a
// bounded size. The repetitions of all three run interleaved in random order and
// the fastest of each counts, so that drift on a busy machine favours none.
BENCHMARK(BM_Log)->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_LogAdd)->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime();
BENCHMARK(BM_Fwrite)->Iterations(kIterations)->Repetitions(kRepetitions)->UseRealTime();

class BestRunReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double t = run.GetAdjustedRealTime();
      auto it = best.find(run.run_name.function_name);
      if (it == best.end() || t < it->second) best[run.run_name.function_name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

std::size_t allocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double bytesPerMessage() {
  constexpr int kMessages = 1000000;
  const std::string text(40, 'm');
  malloc_trim(0);
  const std::size_t before = allocatedBytes();
  std::size_t after = 0;
  {
    Log log;
    for (int i = 0; i < kMessages; ++i) log << INFO << text << ends;
    after = allocatedBytes();
  }
  return static_cast<double>(after - before) / kMessages;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  std::fflush(stderr);
  const int savedStderr = ::dup(2);
  const int devNull = ::open("/dev/null", O_WRONLY);
  if (savedStderr < 0 || devNull < 0 || ::dup2(devNull, 2) < 0) {
    std::perror("redirecting standard error");
    return 1;
  }
  ::close(devNull);

  BestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::fflush(stderr);
  ::dup2(savedStderr, 2);
  ::close(savedStderr);

  const double log = reporter.best["BM_Log"];
  const double add = reporter.best["BM_LogAdd"];
  const double baseline = reporter.best["BM_Fwrite"];
  if (baseline <= 0) return 1;
  std::printf("\nlog_ns_per_message %.1f\n", log);
  std::printf("fwrite_ns_per_message %.1f\n", baseline);
  std::printf("ratio log_add_vs_fwrite %.3f\n", add / baseline);
  std::printf("ratio log_vs_fwrite %.3f\n", log / baseline);
  std::printf("bytes_per_message %.1f\n", bytesPerMessage());
  benchmark::Shutdown();
  return 0;
}
