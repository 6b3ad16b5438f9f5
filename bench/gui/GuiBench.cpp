// How long the runner window takes to show a tag space of 100,000 tests (1,000 groups
// of 100 in 100 families): reading the tree into the session, building the window and
// its model, and the first layout and paint, under the offscreen platform. The tag
// space itself is filled once, outside the measurement.
#include "doubles/FixedTagTest.h"

#include <orvane/qt/RunnerWindow.h>
#include <orvane/runner/Interactive.h>
#include <orvane/tagspace/Space.h>

#include <QApplication>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Orvane::TestSupport::FixedTagTest;

constexpr int sTests = 100000;

struct Suite {
  Suite() {
    for (int i = 0; i < sTests; ++i) {
      tests.emplace_back("test" + std::to_string(i), "group" + std::to_string(i / 100),
                         "family" + std::to_string(i / 1000));
      space.addTest(&tests.back());
    }
  }
  std::deque<FixedTagTest> tests;
  Orvane::TagSpace::Space space;
};

Suite& suite() {
  static Suite s;
  return s;
}

std::vector<double> sFills;

double fillOnce() {
  const auto start = Clock::now();
  Orvane::Runner::Session session(suite().space, nullptr, Orvane::Runner::RunOptions(), {});
  Orvane::QtUi::RunnerWindow window(session);
  window.tree()->expandAll();
  window.show();
  QCoreApplication::processEvents();
  window.repaint();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  window.close();
  return ms;
}

void BM_GuiFill100k(benchmark::State& state) {
  for (auto _ : state) {
    const double ms = fillOnce();
    sFills.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
}
BENCHMARK(BM_GuiFill100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  suite();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::sort(sFills.begin(), sFills.end());
  if (!sFills.empty()) std::printf("gui_fill_100k_ms %.1f\n", sFills[sFills.size() / 2]);
  return 0;
}
