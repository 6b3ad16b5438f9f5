// Orvane against GoogleTest on the same tests, as whole processes run alternately and
// pinned to one processor, with a bus daemon running:
//  - listing 100,000 tests (--show-tests against --gtest_list_tests, output discarded),
//    from a runner application and from one that registers its own test objects;
//  - selecting 10,000 tests by exact name and running them (a state file against
//    --gtest_filter), and selecting one group of 1,000;
//  - registering 100,000 and 1,000,000 tests, timed inside the process, and the peak
//    resident size after the million;
//  - start-up (orvane-demo --version against a ten-test GoogleTest --gtest_list_tests).
// Each figure is the median of five runs; a ratio below 1 means Orvane is faster or
// smaller.
#include <benchmark/benchmark.h>

#include "doubles/ChildProcess.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Orvane::TestSupport::ChildOptions;
using Orvane::TestSupport::ChildProcess;
using Orvane::TestSupport::EnvironmentChanges;

constexpr int sRounds = 5;
std::string sBin;
std::string sCpu;

struct Run {
  double wall = 0;
  std::string out;
};

Run runOnce(std::vector<std::string> argv, const EnvironmentChanges& environment,
            bool capture = false) {
  argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", sCpu});
  ChildOptions options;
  options.environment = environment;
  options.captureOutput = capture;
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child(argv, options);
  const auto result = child.wait(std::chrono::minutes(10));
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.status != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n%s", argv[3].c_str(), result.status,
                 result.err.c_str());
    std::exit(1);
  }
  run.out = result.out;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double figure(const std::string& out, const std::string& name) {
  const std::size_t at = out.find(name + " ");
  if (at == std::string::npos) {
    std::fprintf(stderr, "no %s in:\n%s", name.c_str(), out.c_str());
    std::exit(1);
  }
  return std::atof(out.c_str() + at + name.size() + 1);
}

struct Pair {
  std::vector<double> orvane, gtest;
  double ratio() const { return median(orvane) / median(gtest); }
};

// Wall times of two commands, alternated so that both see the same load.
Pair compareWall(const std::vector<std::string>& orvane, const EnvironmentChanges& orvaneEnv,
                 const std::vector<std::string>& gtest, const EnvironmentChanges& gtestEnv) {
  Pair pair;
  for (int i = 0; i < sRounds; ++i) {
    pair.orvane.push_back(runOnce(orvane, orvaneEnv).wall);
    pair.gtest.push_back(runOnce(gtest, gtestEnv).wall);
  }
  return pair;
}

// In-process registration of `count` tests: seconds and peak resident kilobytes.
void compareRegistration(int count, Pair& seconds, Pair& rss) {
  const EnvironmentChanges env{{"PEERS_MODE", "register"}, {"PEERS_TESTS", std::to_string(count)}};
  for (int i = 0; i < sRounds; ++i) {
    const Run orvane = runOnce({sBin + "/orvane_peer"}, env, true);
    const Run gtest = runOnce({sBin + "/gtest_peer"}, env, true);
    seconds.orvane.push_back(figure(orvane.out, "seconds"));
    seconds.gtest.push_back(figure(gtest.out, "seconds"));
    rss.orvane.push_back(figure(orvane.out, "maxrss_kb"));
    rss.gtest.push_back(figure(gtest.out, "maxrss_kb"));
  }
}

void printPair(const char* name, const Pair& pair, double scale) {
  std::printf("%s %.3f\ngtest_%s %.3f\n", name, median(pair.orvane) * scale, name,
              median(pair.gtest) * scale);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sBin = Orvane::TestSupport::programDirectory();
  sCpu = std::to_string(sched_getcpu());
  // The daemon runs before anything is measured, as it does on a working machine.
  runOnce({sBin + "/quend"}, {});

  const std::string orvane = sBin + "/orvane_peer";
  const std::string gtest = sBin + "/gtest_peer";
  const EnvironmentChanges tests100k{{"PEERS_TESTS", "100000"}};

  const Pair list = compareWall({orvane, "--show-tests"}, tests100k, {gtest, "--gtest_list_tests"},
                                tests100k);
  // The same listing from an application that registers its own test objects, without
  // the runner's bookkeeping per test.
  const Pair listClassic = compareWall({orvane, "--show-tests"},
                                       {{"PEERS_TESTS", "100000"}, {"PEERS_MODE", "classic"}},
                                       {gtest, "--gtest_list_tests"}, tests100k);

  // Every tenth test, spread over all groups.
  const char* tmp = std::getenv("TMPDIR");
  const std::string stateFile = std::string(tmp != nullptr ? tmp : "/tmp") + "/orvane-peers-" +
                                std::to_string(::getpid()) + ".state";
  std::string filter = "--gtest_filter=";
  {
    std::ofstream state(stateFile);
    for (int i = 0; i < 100000; i += 10) {
      state << 't' << i << '\n';
      if (i > 0) filter += ':';
      filter += "g" + std::to_string(i / 1000) + ".t" + std::to_string(i);
    }
  }
  const Pair select = compareWall({orvane, "--batch", "-f", stateFile}, tests100k, {gtest, filter},
                                  tests100k);
  std::remove(stateFile.c_str());
  const Pair group = compareWall({orvane, "--batch", "-t", "g42"}, tests100k,
                                 {gtest, "--gtest_filter=g42.*"}, tests100k);

  Pair register100k, rss100k, register1m, rss1m;
  compareRegistration(100000, register100k, rss100k);
  compareRegistration(1000000, register1m, rss1m);

  const Pair startup = compareWall({sBin + "/orvane-demo", "--version"}, {},
                                   {gtest, "--gtest_list_tests"}, {{"PEERS_TESTS", "10"}});

  printPair("list_100k_ms", list, 1e3);
  printPair("list_100k_classic_ms", listClassic, 1e3);
  printPair("select_10k_ms", select, 1e3);
  printPair("select_group_ms", group, 1e3);
  printPair("register_100k_ms", register100k, 1e3);
  printPair("register_1m_ms", register1m, 1e3);
  printPair("rss_1m_kb", rss1m, 1);
  printPair("startup_ms", startup, 1e3);
  std::printf("ratio list_100k_vs_gtest %.3f\n", list.ratio());
  std::printf("ratio list_100k_classic_vs_gtest %.3f\n", listClassic.ratio());
  std::printf("ratio select_10k_vs_gtest %.3f\n", select.ratio());
  std::printf("ratio select_group_vs_gtest %.3f\n", group.ratio());
  std::printf("ratio register_100k_vs_gtest %.3f\n", register100k.ratio());
  std::printf("ratio register_1m_vs_gtest %.3f\n", register1m.ratio());
  std::printf("ratio rss_1m_vs_gtest %.3f\n", rss1m.ratio());
  std::printf("ratio startup_vs_gtest %.3f\n", startup.ratio());
  return 0;
}
