// Start-up and listing cost of an application, measured as whole processes with a
// bus daemon already running:
//  - orvane-demo --version against popt_hello --version (popt only, the same options),
//    run alternately so that both see the same machine load, with a program that only
//    loads liborvane as a third column (the share of dynamic loading);
//  - --show-tests of an application with 100,000 registered tests.
#include <benchmark/benchmark.h>

#include "doubles/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Orvane::TestSupport::ChildOptions;
using Orvane::TestSupport::ChildProcess;

std::string sBin;

// Runs a program to its end with its output discarded; its wall time in seconds.
double runOnce(const std::vector<std::string>& argv) {
  ChildOptions quiet;
  quiet.captureOutput = false;
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child(argv, quiet);
  const int status = child.wait(std::chrono::minutes(5)).status;
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_PoptHello(benchmark::State& state) {
  for (auto _ : state) runOnce({sBin + "/popt_hello", "--version"});
}
BENCHMARK(BM_PoptHello)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_DemoVersion(benchmark::State& state) {
  for (auto _ : state) runOnce({sBin + "/orvane-demo", "--version"});
}
BENCHMARK(BM_DemoVersion)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_Listing100k(benchmark::State& state) {
  for (auto _ : state) runOnce({sBin + "/orvane_bench_listing_app", "--show-tests"});
}
BENCHMARK(BM_Listing100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  sBin = Orvane::TestSupport::programDirectory();
  // The daemon runs before anything is measured, as it does on a working machine.
  runOnce({sBin + "/quend"});

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::vector<double> popt, demo, linked, listing;
  for (int i = 0; i < 200; ++i) {
    popt.push_back(runOnce({sBin + "/popt_hello", "--version"}));
    demo.push_back(runOnce({sBin + "/orvane-demo", "--version"}));
    linked.push_back(runOnce({sBin + "/orvane_bench_linked_only"}));
  }
  for (int i = 0; i < 5; ++i)
    listing.push_back(runOnce({sBin + "/orvane_bench_listing_app", "--show-tests"}));
  const double listingWall = median(listing);

  std::printf("popt_hello_ms %.3f\n", median(popt) * 1e3);
  std::printf("linked_only_ms %.3f\n", median(linked) * 1e3);
  std::printf("startup_ms %.3f\n", median(demo) * 1e3);
  std::printf("ratio startup_vs_popt_hello %.3f\n", median(demo) / median(popt));
  std::printf("listing_wall_ms %.1f\n", listingWall * 1e3);
  std::printf("listing_us_per_test %.3f\n", listingWall * 1e6 / 100000.0);
  return 0;
}
