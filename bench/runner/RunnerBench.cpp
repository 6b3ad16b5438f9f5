// What the runner adds to each test: 10,000 trivial tests run through the engine with
// its console (written to /dev/null), and once more with the JUnit and JSON-lines
// reports written as well (to files in a temporary folder, removed afterwards), against
// the same bodies called directly with a Check on one test object.
#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/ConsoleReporter.h>
#include <orvane/runner/Engine.h>
#include <orvane/runner/JUnitReport.h>
#include <orvane/runner/JsonReport.h>
#include <orvane/tagspace/_Test.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Orvane::Runner::ConsoleReporter;
using Orvane::Runner::Engine;
using Orvane::Runner::Item;
using Orvane::Runner::JsonReport;
using Orvane::Runner::JUnitReport;
using Orvane::Runner::Reporter;
using Orvane::Runner::RunOptions;
using Orvane::Tests::Case;
using Orvane::Tests::Check;

constexpr int sTests = 10000;
// Each test body increments this before comparing, so the first check sees 1 and passes, and the
// bodies have a side effect that keeps them from being optimised away.
int sSink = 0;

// The items point at the cases held in the same object, so a Suite has to outlive each run that
// uses its items, and a copy's items would still point into the original's cases.
struct Suite {
  Suite() {
    for (int i = 0; i < sTests; ++i) {
      // Ten families of 1,000 tests and a hundred groups of 100: test 2345 lands in family2 and
      // group23.
      cases.emplace_back("family" + std::to_string(i / 1000), "group" + std::to_string(i / 100),
                         "test" + std::to_string(i), [](Check& c) { c.expect(++sSink > 0); });
      Item item;
      item.tag = cases.back().tag();
      item.testCase = &cases.back();
      items.push_back(item);
    }
  }
  // A deque because appending never moves the elements already there. In a growing vector, the
  // addresses stored in the items would dangle after a reallocation.
  std::deque<Case> cases;
  std::vector<Item> items;
};

// The least that can stand behind a Check in the direct runs; its answers are constants, so the
// object adds next to nothing to the baseline.
class Bare : public Orvane::Tests::_Test {
 public:
  bool prerequisitesSatisfied() override { return true; }
  int exec() override { return 0; }
  int weight() override { return 1; }
  std::string tag() override { return "bare"; }
  std::string group() override { return "g"; }
  std::string family() override { return "f"; }
};

// A fresh folder under TMPDIR for the report files; the files and the folder go when
// it dies. Each run starts its reports afresh, so the files never grow past one run.
class ReportFolder {
 public:
  ReportFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, hence the
    // writable string; when it fails, mPath stays empty and made() is false.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/runner-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) mPath = pattern;
  }
  ~ReportFolder() {
    // Without this guard, a folder that was never made would leave the paths "/report.xml" and
    // "/report.jsonl" to be deleted. The files go first because rmdir removes only an empty
    // folder.
    if (mPath.empty()) return;
    (void)::unlink(junit().c_str());
    (void)::unlink(json().c_str());
    (void)::rmdir(mPath.c_str());
  }
  // Two copies would each delete the same folder, the first to die taking it from the other.
  ReportFolder(const ReportFolder&) = delete;
  ReportFolder& operator=(const ReportFolder&) = delete;

  bool made() const { return !mPath.empty(); }
  std::string junit() const { return mPath + "/report.xml"; }
  std::string json() const { return mPath + "/report.jsonl"; }

 private:
  std::string mPath;
};

using Clock = std::chrono::steady_clock;

// Seconds for one run, or -1 when open() fails. The clock starts after the engine is built and
// opened, so neither is part of the figure.
double runEngine(const Suite& suite, const std::vector<Reporter*>& reporters) {
  RunOptions options;
  Engine engine(options, reporters);
  std::string error;
  if (!engine.open(error)) return -1;
  const auto start = Clock::now();
  benchmark::DoNotOptimize(engine.run(suite.items, {"all"}).passed);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline makes a new Check for each case, all on one test object, and asks for the
// prerequisites before calling the body.
double runDirect(const Suite& suite) {
  Bare test;
  const auto start = Clock::now();
  for (const Case& c : suite.cases) {
    Check check(test);
    if (c.prerequisitesSatisfied()) c.body()(check);
    benchmark::DoNotOptimize(check.failures());
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of the rounds, as the one least disturbed by other load. A failed run's -1 is below
// any real time, so it wins the minimum and reaches the caller.
template <typename F>
double best(int rounds, F f) {
  double result = f();
  for (int i = 1; i < rounds; ++i) result = std::min(result, f());
  return result;
}

void BM_RunnerWithConsole(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; a
  // static suite is built only once.
  static const Suite suite;
  std::FILE* null = std::fopen("/dev/null", "w");
  ConsoleReporter console(null, false);
  for (auto _ : state) runEngine(suite, {&console});
  std::fclose(null);
  state.SetItemsProcessed(state.iterations() * sTests);
}
BENCHMARK(BM_RunnerWithConsole)->Unit(benchmark::kMillisecond);

void BM_RunnerWithConsoleAndReports(benchmark::State& state) {
  static const Suite suite;
  // Declared before the reports so that it is destroyed after them: the files are deleted only
  // once the objects writing them are gone.
  const ReportFolder folder;
  if (!folder.made()) {
    state.SkipWithError("no temporary folder for the reports");
    return;
  }
  std::FILE* null = std::fopen("/dev/null", "w");
  ConsoleReporter console(null, false);
  JUnitReport junit(folder.junit());
  JsonReport json(folder.json());
  for (auto _ : state) runEngine(suite, {&console, &junit, &json});
  std::fclose(null);
  state.SetItemsProcessed(state.iterations() * sTests);
}
BENCHMARK(BM_RunnerWithConsoleAndReports)->Unit(benchmark::kMillisecond);

void BM_RunnerWithoutReporters(benchmark::State& state) {
  static const Suite suite;
  for (auto _ : state) runEngine(suite, {});
  state.SetItemsProcessed(state.iterations() * sTests);
}
BENCHMARK(BM_RunnerWithoutReporters)->Unit(benchmark::kMillisecond);

void BM_DirectCalls(benchmark::State& state) {
  static const Suite suite;
  for (auto _ : state) runDirect(suite);
  state.SetItemsProcessed(state.iterations() * sTests);
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Suite suite;
  std::FILE* null = std::fopen("/dev/null", "w");
  ConsoleReporter console(null, false);
  const double withConsole = best(5, [&] { return runEngine(suite, {&console}); });
  const double bare = best(5, [&] { return runEngine(suite, {}); });
  const double direct = best(5, [&] { return runDirect(suite); });
  // Stays negative when the folder cannot be made or a run cannot open its reports, and the output
  // below then says so instead of giving a figure.
  double withReports = -1;
  {
    const ReportFolder folder;
    JUnitReport junit(folder.junit());
    JsonReport json(folder.json());
    if (folder.made()) withReports = best(5, [&] { return runEngine(suite, {&console, &junit, &json}); });
  }
  std::fclose(null);

  // Taking off the direct time leaves what the runner adds. With 0.030 s against 0.010 s, 0.020 *
  // 1e6 / 10000 gives 2 microseconds per test.
  std::printf("runner_us_per_test %.3f\n", (withConsole - direct) * 1e6 / sTests);
  if (withReports < 0)
    std::printf("runner_us_per_test_reports unavailable (the reports could not be opened)\n");
  else
    std::printf("runner_us_per_test_reports %.3f\n", (withReports - direct) * 1e6 / sTests);
  // Without reporters only the engine's own work remains, so the gap to the first figure is the
  // console's share.
  std::printf("runner_core_us_per_test %.3f\n", (bare - direct) * 1e6 / sTests);
  std::printf("ratio runner_vs_direct %.2f\n", withConsole / direct);
  return 0;
}
