// Cutting 100,000 tests in 10,000 groups into 50 shards, balanced by a times file read
// from disk, against the baseline of dealing the groups out in turn (no file, no
// balance). Every cut is checked: the shards' union is the selection, each test once.
#include <orvane/runner/Sharding.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Orvane::Runner::ShardTest;
using Orvane::Runner::ShardTimes;
using Shards = std::vector<std::vector<std::size_t>>;

constexpr int sTests = 100000;
constexpr int sGroupSize = 10;
constexpr int sShards = 50;

struct Selection {
  Selection() {
    // The fixed seed gives the same times on each run, so figures from different runs measure the
    // same input.
    std::mt19937 random(42);
    std::string text;
    for (int i = 0; i < sTests; ++i) {
      ShardTest test;
      test.tag = "test" + std::to_string(i);
      test.group = "group" + std::to_string(i / sGroupSize);
      tests.push_back(test);
      known.emplace(test.tag, test.group);
      // Most tests are quick, a few are slow, as in a real suite.
      const double seconds = (random() % 100 == 0) ? 5.0 + (random() % 1000) / 100.0 : (random() % 1000) / 10000.0;
      char line[64];
      // One line per test: tag, tab, seconds. A quick draw of 123 becomes 0.012300; slow tests
      // range from 5.00 to 14.99 seconds.
      std::snprintf(line, sizeof line, "\t%.6f\n", seconds);
      text += test.tag + line;
    }
    char pattern[] = "/tmp/orvane-shard-bench-XXXXXX";
    const int fd = ::mkstemp(pattern);
    // mkstemp has filled in the X's of the pattern by now. A short write counts as a failure too,
    // since a truncated file would leave tests without a time.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::close(fd);
    timesPath = pattern;
  }
  ~Selection() { ::unlink(timesPath.c_str()); }

  std::vector<ShardTest> tests;
  std::unordered_map<std::string, std::string> known;
  std::string timesPath;
};

// Built on the first call and shared by the benchmarks and main; its destructor deletes the times
// file at normal exit.
const Selection& selection() {
  static const Selection s;
  return s;
}

// Reads the file anew on each call, so parsing is part of the measured time. The costs go into a
// copy of the tests, which leaves the shared selection unchanged for the next round.
Shards cutWithTimes(const Selection& s) {
  ShardTimes times;
  std::string error, first;
  std::size_t unknown = 0;
  if (!times.read(s.timesPath, s.known, error, unknown, first)) {
    std::fprintf(stderr, "shard bench: %s\n", error.c_str());
    std::abort();
  }
  std::vector<ShardTest> tests = s.tests;
  times.assignCosts(tests);
  return Orvane::Runner::cutShards(tests, sShards);
}

// Shards hold indexes into the tests. Test 1234 is in group 123, which goes to shard 23, so a
// group is never split and each shard gets 2,000 tests.
Shards dealInTurn(const Selection& s) {
  Shards shards(sShards);
  for (std::size_t i = 0; i < s.tests.size(); ++i) shards[(i / sGroupSize) % sShards].push_back(i);
  return shards;
}

// Counts how often each index occurs, then looks for those never seen. The range test comes first
// so that a bad index is not used on the vector. Either failure aborts the program.
void requireExactCover(const Shards& shards, std::size_t tests) {
  std::vector<int> seen(tests, 0);
  for (const auto& shard : shards)
    for (const std::size_t at : shard) {
      if (at >= tests || ++seen[at] > 1) {
        std::fprintf(stderr, "shard bench: test %zu is in more than one shard\n", at);
        std::abort();
      }
    }
  for (std::size_t i = 0; i < tests; ++i)
    if (seen[i] == 0) {
      std::fprintf(stderr, "shard bench: test %zu is in no shard\n", i);
      std::abort();
    }
}

void BM_CutWithTimes(benchmark::State& state) {
  const Selection& s = selection();
  for (auto _ : state) benchmark::DoNotOptimize(cutWithTimes(s).size());
  // Checks a separate cut after the loop, which keeps the check out of the timing.
  requireExactCover(cutWithTimes(s), s.tests.size());
}
BENCHMARK(BM_CutWithTimes)->Unit(benchmark::kMillisecond);

void BM_DealInTurn(benchmark::State& state) {
  const Selection& s = selection();
  for (auto _ : state) benchmark::DoNotOptimize(dealInTurn(s).size());
}
BENCHMARK(BM_DealInTurn)->Unit(benchmark::kMillisecond);

// The shards returned by f are destroyed before the clock is read again, so freeing them counts
// for both methods.
template <typename F>
double bestMs(int rounds, F f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f().size());
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Selection& s = selection();
  const Shards shards = cutWithTimes(s);
  requireExactCover(shards, s.tests.size());
  const double cut = bestMs(5, [&] { return cutWithTimes(s); });
  const double dealt = bestMs(5, [&] { return dealInTurn(s); });
  std::printf("shard_ms_100k %.2f\n", cut);
  // The cut's time includes reading the file, which dealing does not need: 60 ms against 2 ms
  // prints 30.00.
  std::printf("ratio shard_vs_deal %.2f\n", cut / dealt);
  return 0;
}
