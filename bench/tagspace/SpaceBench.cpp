// Scale of the tag space: registering, flattening and removing a million tests, and
// selecting many tags one by one, against smaller runs of the same work and against
// a baseline that does that work by hand with plain containers. Ends with the
// figures as plain lines.
#include <orvane/tagspace/Space.h>

#include "doubles/FixedTagTest.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Orvane::TagSpace::Space;
using Tags = std::list<std::string>;

// Each run registers one test object, renamed before each registration: the
// application's tests are not what is measured.
using Orvane::TestSupport::FixedTagTest;

constexpr int sFamilies = 10;
constexpr int sGroups = 100;

struct Names {
  std::vector<std::string> families, groups, tests;
  std::vector<int> groupOf;  // index into groups, per test
};

Names makeNames(int testsPerGroup) {
  Names n;
  for (int f = 0; f < sFamilies; ++f) {
    n.families.push_back("family" + std::to_string(f));
    for (int g = 0; g < sGroups; ++g) {
      n.groups.push_back("group" + std::to_string(f) + "_" + std::to_string(g));
      for (int t = 0; t < testsPerGroup; ++t) {
        n.tests.push_back("t" + std::to_string(n.tests.size()));
        n.groupOf.push_back(f * sGroups + g);
      }
    }
  }
  return n;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

std::size_t sSink = 0;

double runSpace(const Names& n) {
  FixedTagTest test("", "", "");
  const auto start = Clock::now();
  {
    Space space;
    for (std::size_t i = 0; i < n.tests.size(); ++i) {
      test.setTag(n.tests[i]);
      test.setGroup(n.groups[n.groupOf[i]]);
      test.setFamily(n.families[n.groupOf[i] / sGroups]);
      space.addTest(&test);
    }
    for (const std::string& family : n.families) sSink += space.flatten(family).size();
    space.select(Tags(n.families.begin(), n.families.end()));
    sSink += space.getSelectedTestTags().size();
    for (const std::string& tag : n.tests) space.removeTest(tag);
  }
  return seconds(start);
}

// The same work by hand: the registration's hash-table inserts (tag, group, family)
// and DEBUG texts kept in a list, the flattening's lists of tags, and the removals.
double runBaseline(const Names& n) {
  FixedTagTest test("", "", "");
  const auto start = Clock::now();
  {
    std::unordered_map<std::string, int> tags;
    std::unordered_map<std::string, std::vector<std::string>> groups;
    std::unordered_map<std::string, std::vector<std::string>> families;
    std::deque<std::string> history;
    for (std::size_t i = 0; i < n.tests.size(); ++i) {
      test.setTag(n.tests[i]);
      test.setGroup(n.groups[n.groupOf[i]]);
      test.setFamily(n.families[n.groupOf[i] / sGroups]);
      const std::string tag = test.tag(), group = test.group(), family = test.family();
      history.push_back("Adding test \"" + tag + "\" to the tag space.");
      tags.emplace(tag, 1);
      auto& members = groups[group];
      if (members.empty()) families[family].push_back(group);
      members.push_back(tag);
    }
    auto flattenFamily = [&](const std::string& family, Tags& out) {
      for (const std::string& group : families[family])
        for (const std::string& tag : groups[group]) out.push_back(tag);
    };
    for (const std::string& family : n.families) {
      Tags out;
      flattenFamily(family, out);
      sSink += out.size();
    }
    Tags all;
    for (const std::string& family : n.families) flattenFamily(family, all);
    sSink += all.size();
    for (std::size_t i = 0; i < n.tests.size(); ++i) {
      tags.erase(n.tests[i]);
      auto& members = groups[n.groups[n.groupOf[i]]];
      if (members.size() == 1)
        groups.erase(n.groups[n.groupOf[i]]);
      else
        members.pop_back();
    }
  }
  return seconds(start);
}

double runSelect(int count) {
  std::vector<std::string> tags;
  for (int i = 0; i < count; ++i) tags.push_back("state_line_" + std::to_string(i));
  const auto start = Clock::now();
  {
    Space space;
    for (const std::string& tag : tags) space.select(tag);
    sSink += space.getSelectedTags().size();
  }
  return seconds(start);
}

// The selection's work by hand: each tag looked up and kept once, in order, in a hash
// set and a vector, then read back as the list that getSelectedTags() returns.
double runSelectBaseline(int count) {
  std::vector<std::string> tags;
  for (int i = 0; i < count; ++i) tags.push_back("state_line_" + std::to_string(i));
  const auto start = Clock::now();
  {
    std::unordered_set<std::string> known;
    std::vector<std::string> order;
    for (const std::string& tag : tags)
      if (known.insert(tag).second) order.push_back(tag);
    const Tags selected(order.begin(), order.end());
    sSink += selected.size();
  }
  return seconds(start);
}

double runOneGroup(int count) {
  std::vector<std::string> tags;
  for (int i = 0; i < count; ++i) tags.push_back("t" + std::to_string(i));
  FixedTagTest test("", "group", "family");
  const auto start = Clock::now();
  {
    Space space;
    for (const std::string& tag : tags) {
      test.setTag(tag);
      space.addTest(&test);
    }
  }
  return seconds(start);
}

template <typename F>
double best(int rounds, F&& f) {
  double t = f();
  for (int i = 1; i < rounds; ++i) t = std::min(t, f());
  return t;
}

// The heap in use plus the blocks that malloc maps on their own: a large table is one
// of those or on the heap, as malloc's moving threshold decides.
std::size_t bytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double bytesPerTest(const Names& n) {
  FixedTagTest test("", "", "");
  malloc_trim(0);
  const std::size_t before = bytesInUse();
  auto* space = new Space;
  for (std::size_t i = 0; i < n.tests.size(); ++i) {
    test.setTag(n.tests[i]);
    test.setGroup(n.groups[n.groupOf[i]]);
    test.setFamily(n.families[n.groupOf[i] / sGroups]);
    space->addTest(&test);
  }
  const std::size_t after = bytesInUse();
  delete space;
  return static_cast<double>(after - before) / static_cast<double>(n.tests.size());
}

// A group of many tests: each registration must cost the same whatever the group's
// size, so the per-item time stays flat as the range grows.
void BM_OneLargeGroup(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> tags;
  for (int i = 0; i < count; ++i) tags.push_back("t" + std::to_string(i));
  FixedTagTest test("", "group", "family");
  for (auto _ : state) {
    Space space;
    for (const std::string& tag : tags) {
      test.setTag(tag);
      space.addTest(&test);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_OneLargeGroup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Names small = makeNames(100);
  const Names large = makeNames(1000);
  const double space100k = best(3, [&] { return runSpace(small); });
  const double space1m = best(3, [&] { return runSpace(large); });
  const double baseline100k = best(3, [&] { return runBaseline(small); });
  const double baseline1m = best(3, [&] { return runBaseline(large); });
  const double group10k = best(5, [] { return runOneGroup(10000); });
  const double group100k = best(3, [] { return runOneGroup(100000); });
  const double select10k = best(5, [] { return runSelect(10000); });
  const double select100k = best(3, [] { return runSelect(100000); });
  const double selectBaseline100k = best(3, [] { return runSelectBaseline(100000); });
  // Ten thousand selections still fit the processor's caches and a hundred thousand do
  // not; a million shows how the selection grows once both sides are out of cache.
  const double select1m = runSelect(1000000);
  const double bytes = bytesPerTest(large);

  std::printf("space_100k_seconds %.4f\n", space100k);
  std::printf("space_1m_seconds %.4f\n", space1m);
  std::printf("baseline_1m_seconds %.4f\n", baseline1m);
  std::printf("select_10k_seconds %.5f\n", select10k);
  std::printf("select_100k_seconds %.5f\n", select100k);
  // How plain containers themselves scale on this machine, for reading the figures.
  std::printf("ratio baseline_1m_vs_100k %.2f\n", baseline1m / baseline100k);
  std::printf("ratio group_100k_vs_10k %.2f\n", group100k / group10k);
  std::printf("ratio space_1m_vs_100k %.2f\n", space1m / space100k);
  std::printf("ratio space_vs_baseline %.2f\n", space1m / baseline1m);
  std::printf("ratio select_100k_vs_10k %.2f\n", select100k / select10k);
  std::printf("ratio select_1m_vs_100k %.2f\n", select1m / select100k);
  std::printf("ratio select_100k_vs_baseline %.2f\n", select100k / selectBaseline100k);
  std::printf("bytes_per_test %.0f\n", bytes);
  return sSink == 0 ? 1 : 0;
}
