// The cut into shards as a pure function: its properties over random tag spaces,
// shortcut sets and shard counts, the balance it reaches, and the times file it reads.
#include <orvane/runner/Sharding.h>

#include "doubles/FixedTagTest.h"
#include "support/TempDir.h"

#include <orvane/tagspace/Space.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::cutShards;
using Runner::ShardTest;
using Runner::ShardTimes;
using Shards = std::vector<std::vector<std::size_t>>;

// A random space: families of groups of tests, shortcuts over any earlier tags
// (shortcuts included, so they overlap and nest), and a random selection of tags.
struct RandomSpace {
  explicit RandomSpace(unsigned seed) {
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::string> tags;
    const int families = 1 + below(4);
    for (int f = 0; f < families; ++f) {
      const std::string family = "f" + std::to_string(f);
      tags.push_back(family);
      const int groups = 1 + below(5);
      for (int g = 0; g < groups; ++g) {
        const std::string group = family + "g" + std::to_string(g);
        tags.push_back(group);
        const int tests = 1 + below(6);
        for (int t = 0; t < tests; ++t) {
          FixedTagTest test(group + "t" + std::to_string(t), group, family);
          space.addTest(&test);
          tags.push_back(test.tag());
          weight[test.tag()] = below(4);  // zero costs too: they must still spread
        }
      }
    }
    const int shortcuts = below(5);
    for (int s = 0; s < shortcuts; ++s) {
      const std::string shortcut = "s" + std::to_string(s);
      std::list<std::string> members;
      const int count = 1 + below(4);
      for (int m = 0; m < count; ++m) members.push_back(tags[static_cast<std::size_t>(below(static_cast<int>(tags.size())))]);
      space.addShortcut(shortcut, members);
      tags.push_back(shortcut);
    }
    const int selected = 1 + below(6);
    for (int i = 0; i < selected; ++i) space.select(tags[static_cast<std::size_t>(below(static_cast<int>(tags.size())))]);
    count = 1 + below(12);
  }

  std::vector<ShardTest> shardTests() const {
    const auto groups = Runner::groupsOfTests(space);
    std::vector<ShardTest> tests;
    for (const std::string& tag : space.getSelectedTestTags())
      tests.push_back(ShardTest{tag, groups.at(tag), weight.at(tag)});
    return tests;
  }

  TagSpace::Space space;
  std::map<std::string, int> weight;
  int count = 1;
};

class ShardingPropertyTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ShardingPropertyTest, EveryTestOnceGroupsWholeOrderKeptDeterministicAndBalanced) {
  const RandomSpace world(GetParam());
  const std::vector<ShardTest> tests = world.shardTests();
  const Shards shards = cutShards(tests, world.count);
  ASSERT_EQ(shards.size(), static_cast<std::size_t>(world.count));

  std::vector<int> shardOf(tests.size(), -1);
  std::map<std::string, int> shardOfGroup;
  std::vector<long long> load(shards.size(), 0);
  for (std::size_t s = 0; s < shards.size(); ++s) {
    EXPECT_TRUE(std::is_sorted(shards[s].begin(), shards[s].end())) << "shard " << s << " reorders the selection";
    for (const std::size_t at : shards[s]) {
      ASSERT_LT(at, tests.size());
      EXPECT_EQ(shardOf[at], -1) << tests[at].tag << " is in two shards";
      shardOf[at] = static_cast<int>(s);
      const auto [group, added] = shardOfGroup.emplace(tests[at].group, static_cast<int>(s));
      EXPECT_EQ(group->second, static_cast<int>(s)) << "group " << tests[at].group << " is split";
      load[s] += tests[at].cost;
    }
  }
  for (std::size_t i = 0; i < tests.size(); ++i) EXPECT_NE(shardOf[i], -1) << tests[i].tag << " is in no shard";

  // The same selection, cut again and built again in a second space, gives the same shards.
  EXPECT_EQ(cutShards(tests, world.count), shards);
  EXPECT_EQ(cutShards(RandomSpace(GetParam()).shardTests(), world.count), shards);

  // Greedy placement on the least loaded shard ends within one group of the mean.
  std::map<std::string, long long> groupCost;
  for (const ShardTest& test : tests) groupCost[test.group] += test.cost;
  long long total = 0, largest = 0;
  for (const auto& [group, cost] : groupCost) {
    total += cost;
    largest = std::max(largest, cost);
  }
  const long long heaviest = *std::max_element(load.begin(), load.end());
  EXPECT_LE(heaviest * world.count, total + largest * world.count);
}

INSTANTIATE_TEST_SUITE_P(Random, ShardingPropertyTest, ::testing::Range(1u, 201u),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

TEST(ShardingTest, ZeroCostGroupsSpreadByCountAndTiesGoByFirstTest) {
  std::vector<ShardTest> tests;
  for (int g = 0; g < 6; ++g) tests.push_back(ShardTest{"t" + std::to_string(g), "g" + std::to_string(g), 0});
  // Equal costs: the groups go round the shards in selection order.
  EXPECT_EQ(cutShards(tests, 3), (Shards{{0, 3}, {1, 4}, {2, 5}}));
}

TEST(ShardingTest, CostliestGroupsArePlacedFirst) {
  // One heavy group of two tests and four light ones: the heavy group gets a shard of
  // its own, the light ones share the other, and a group's tests stay together even
  // when the selection interleaves them with others.
  const std::vector<ShardTest> tests = {
      {"h1", "heavy", 50}, {"l1", "l1", 10}, {"h2", "heavy", 50}, {"l2", "l2", 10}, {"l3", "l3", 10}, {"l4", "l4", 10},
  };
  EXPECT_EQ(cutShards(tests, 2), (Shards{{0, 2}, {1, 3, 4, 5}}));
  EXPECT_EQ(cutShards(tests, 1), (Shards{{0, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(cutShards(tests, 8).size(), 8u);
  EXPECT_EQ(cutShards({}, 3), (Shards{{}, {}, {}}));
  // More shards than groups: the rest are empty, and asking for one costs no more than
  // the selection, whatever the count.
  EXPECT_EQ(Runner::shardOf(tests, 1, 8), cutShards(tests, 8)[1]);
  EXPECT_TRUE(Runner::shardOf(tests, 7, 8).empty());
  EXPECT_TRUE(Runner::shardOf(tests, 2147483646, 2147483647).empty());
  EXPECT_EQ(Runner::shardOf(tests, 0, 2147483647), cutShards(tests, 8)[0]);
}

struct TimesCase {
  const char* name;
  const char* content;
  bool ok;
  const char* error;  // how the message ends, after the file name
  std::size_t unknown;
};

const TimesCase sTimesCases[] = {
    {"Valid", "a\t1.5\nb\t0.25\n", true, "", 0},
    {"TabInTag", "x\ty\t2\n", true, "", 0},
    {"UnknownTagsCounted", "a\t1\nghost\t2\nspook\t3\n", true, "", 2},
    {"Duplicate", "a\t1\nb\t2\na\t3\n", false, ", line 3: the tag \"a\" is on line 1 already", 0},
    {"DuplicateUnknown", "ghost\t1\nghost\t1\n", false, ", line 2: the tag \"ghost\" is on line 1 already", 0},
    {"NoTab", "a\t1\nb 2\n", false, ", line 2: no tab between the tag and the seconds", 0},
    {"NotANumber", "a\tfast\n", false, ", line 1: not a number of seconds: \"fast\"", 0},
    {"Negative", "a\t-1\n", false, ", line 1: not a number of seconds: \"-1\"", 0},
    {"TrailingJunk", "a\t1s\n", false, ", line 1: not a number of seconds: \"1s\"", 0},
    {"Empty", "a\t\n", false, ", line 1: not a number of seconds: \"\"", 0},
    {"LeadingPoint", "a\t.5\n", true, "", 0},
    {"Exponent", "a\t1e3\n", false, ", line 1: not a number of seconds: \"1e3\"", 0},
    {"Hexadecimal", "a\t0x10\n", false, ", line 1: not a number of seconds: \"0x10\"", 0},
    {"TwoPoints", "a\t1.2.3\n", false, ", line 1: not a number of seconds: \"1.2.3\"", 0},
    {"LongestRecorded", "a\t999999999.999999\n", true, "", 0},
    {"PastAnyRun", "a\t1000000000.5\n", false, ", line 1: not a number of seconds: \"1000000000.5\"", 0},
};

void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.name; }

class ShardTimesTest : public ::testing::TestWithParam<TimesCase> {};

TEST_P(ShardTimesTest, ReadsOrNamesTheLine) {
  const TimesCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write("times.tsv", c.content);
  const std::unordered_map<std::string, std::string> known = {{"a", "g"}, {"b", "g"}, {"x\ty", "g"}};
  ShardTimes times;
  std::string error, first;
  std::size_t unknown = 0;
  EXPECT_EQ(times.read(path, known, error, unknown, first), c.ok) << error;
  if (c.ok) {
    EXPECT_EQ(unknown, c.unknown);
  } else {
    const std::string expected = "The shard times \"" + path + "\"" + c.error;
    EXPECT_EQ(error, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ShardTimesTest, ::testing::ValuesIn(sTimesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line past the reader's limit fails the file, wherever it stands: the lines after it
// are not silently left out, nor is a directory read as an empty file.
TEST(ShardTimesTest, ALineTooLongOrAFolderFailsTheFile) {
  TempDir dir;
  const std::string path = dir.write("times.tsv", std::string(70000, 'x') + "\t1\na\t1\na\t2\n");
  const std::unordered_map<std::string, std::string> known = {{"a", "g"}};
  ShardTimes times;
  std::string error, first;
  std::size_t unknown = 0;
  EXPECT_FALSE(times.read(path, known, error, unknown, first));
  EXPECT_EQ(error.rfind("The shard times \"" + path + "\": ", 0), 0u) << error;
  EXPECT_NE(error.find("65536"), std::string::npos) << error;
  EXPECT_FALSE(times.read(dir.path(), known, error, unknown, first));
  EXPECT_EQ(error.find("Success"), std::string::npos) << error;
}

TEST(ShardTimesTest, RecordedTimesBecomeCostsAndTheRestTheirMean) {
  ShardTimes times;
  times.microseconds = {{"a", 3000000}, {"b", 1000000}};
  std::vector<ShardTest> tests = {{"a", "g1", 1}, {"b", "g2", 1}, {"new", "g3", 9}};
  times.assignCosts(tests);
  EXPECT_EQ(tests[0].cost, 3000000);
  EXPECT_EQ(tests[1].cost, 1000000);
  EXPECT_EQ(tests[2].cost, 2000000);
  // An uneven mean is cut, not rounded: 1 µs and 2 µs give 1 µs.
  times.microseconds = {{"a", 1}, {"b", 2}};
  times.assignCosts(tests);
  EXPECT_EQ(tests[2].cost, 1);
}

TEST(ShardTimesTest, SecondsWithMoreDigitsThanADoubleHoldAreReadByTheirSize) {
  // Past the largest double the seconds are too long for any run; far below the
  // smallest they are 0.
  TempDir dir;
  const std::unordered_map<std::string, std::string> known = {{"a", "g"}};
  ShardTimes times;
  std::string error, first;
  std::size_t unknown = 0;
  const std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_TRUE(times.read(dir.write("tiny.tsv", "a\t" + tiny + "\n"), known, error, unknown, first)) << error;
  EXPECT_EQ(times.microseconds.at("a"), 0);
  const std::string huge(400, '9');
  EXPECT_FALSE(times.read(dir.write("huge.tsv", "a\t" + huge + "\n"), known, error, unknown, first));
  EXPECT_NE(error.find("line 1: not a number of seconds"), std::string::npos) << error;
}

TEST(ShardTimesTest, TheMeanOfManyLongTimesDoesNotOverflow) {
  // Twenty thousand tests of the longest recorded time sum to twice what 64 bits hold.
  ShardTimes times;
  std::vector<ShardTest> tests;
  for (int i = 0; i < 20000; ++i) {
    times.microseconds.emplace("t" + std::to_string(i), 999999999999999);
    tests.push_back({"t" + std::to_string(i), "g", 1});
  }
  tests.push_back({"new", "g", 1});
  times.assignCosts(tests);
  EXPECT_NEAR(static_cast<double>(tests.back().cost), 1e15, 1e6);
}

struct PathCase {
  const char* name;
  const char* path;
  const char* sharded;
};

const PathCase sPathCases[] = {
    {"Extension", "out/r.xml", "out/r.shard-2-of-5.xml"},
    {"LastExtensionOnly", "run.report.jsonl", "run.report.shard-2-of-5.jsonl"},
    {"NoExtension", "out/report", "out/report.shard-2-of-5"},
    {"DotInFolderOnly", "out.d/report", "out.d/report.shard-2-of-5"},
    {"HiddenName", "out/.report", "out/.report.shard-2-of-5"},
};

class ShardFilePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ShardFilePathTest, LabelBeforeTheExtension) {
  EXPECT_EQ(Runner::shardFilePath(GetParam().path, 2, 5), GetParam().sharded);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShardFilePathTest, ::testing::ValuesIn(sPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
