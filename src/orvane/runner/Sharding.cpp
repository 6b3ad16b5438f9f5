#include <orvane/runner/Sharding.h>

#include <orvane/runner/detail/Distribution.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/tagspace/Space.h>
#include <orvane/utils/LineReader.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <tuple>

namespace Orvane::Runner {

namespace {

// The selected part of one group: what the cut places as a whole.
struct Unit {
  std::size_t first;  // position of its first test, which orders equal costs
  std::int64_t cost = 0;
  std::vector<std::size_t> tests;
};

// A shard as the greedy placement sees it; the smallest key takes the next unit.
using Load = std::tuple<std::int64_t, std::size_t, int>;  // cost, tests, index

std::string quotedTag(const std::string& tag) { return "\"" + Detail::escapeControls(tag) + "\""; }

}  // namespace

namespace {

// The shards that can receive tests: no more than there are groups, since the first
// groups each take an empty shard, lowest index first. So a count far beyond the
// selection (a typo, or a matrix of a billion jobs) costs no more than the selection.
std::vector<std::vector<std::size_t>> cutUsed(const std::vector<ShardTest>& tests, int count) {
  if (count < 1) count = 1;
  std::vector<Unit> units;
  std::unordered_map<std::string, std::size_t> unitOf;
  units.reserve(tests.size());
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const ShardTest& test = tests[i];
    std::size_t at = units.size();
    if (!test.group.empty()) {
      const auto found = unitOf.emplace(test.group, units.size());
      at = found.first->second;
    }
    if (at == units.size()) units.push_back(Unit{i, 0, {}});
    Unit& unit = units[at];
    unit.tests.push_back(i);
    // Negative costs would let a shard look cheaper the more it takes.
    if (test.cost > 0) unit.cost += test.cost;
  }

  std::vector<std::size_t> order(units.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (units[a].cost != units[b].cost) return units[a].cost > units[b].cost;
    return units[a].first < units[b].first;
  });

  const int used = static_cast<int>(std::min(static_cast<std::size_t>(count), units.size()));
  std::vector<std::vector<std::size_t>> shards(static_cast<std::size_t>(used));
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> loads;
  for (int s = 0; s < used; ++s) loads.emplace(0, 0, s);
  for (const std::size_t u : order) {
    auto [cost, size, index] = loads.top();
    loads.pop();
    std::vector<std::size_t>& shard = shards[static_cast<std::size_t>(index)];
    shard.insert(shard.end(), units[u].tests.begin(), units[u].tests.end());
    loads.emplace(cost + units[u].cost, size + units[u].tests.size(), index);
  }
  for (std::vector<std::size_t>& shard : shards) std::sort(shard.begin(), shard.end());
  return shards;
}

}  // namespace

std::vector<std::vector<std::size_t>> cutShards(const std::vector<ShardTest>& tests, int count) {
  std::vector<std::vector<std::size_t>> shards = cutUsed(tests, count);
  shards.resize(static_cast<std::size_t>(count < 1 ? 1 : count));
  return shards;
}

std::vector<std::size_t> shardOf(const std::vector<ShardTest>& tests, int index, int count) {
  std::vector<std::vector<std::size_t>> shards = cutUsed(tests, count);
  if (index < 0 || static_cast<std::size_t>(index) >= shards.size()) return {};
  return std::move(shards[static_cast<std::size_t>(index)]);
}

std::unordered_map<std::string, std::string> groupsOfTests(const TagSpace::Space& space) {
  std::unordered_map<std::string, std::string> groups;
  for (const std::string& group : space.getTypedTags(TagSpace::Node::GROUP))
    for (const std::string& test : space.getConstituents(group)) groups.emplace(test, group);
  return groups;
}

bool parseRecordedSeconds(const std::string& text, double& seconds) {
  double value = 0;
  if (!Detail::parseDecimal(text, value) || value > 1e9) return false;
  seconds = value;
  return true;
}

bool ShardTimes::read(const std::string& path, const std::unordered_map<std::string, std::string>& known,
                      std::string& error, std::size_t& unknown, std::string& firstUnknown) {
  microseconds.clear();
  unknown = 0;
  firstUnknown.clear();
  const std::string name = quotedTag(path);
  Utils::FileSystem::LineReader reader;
  if (!reader.open(path)) {
    error = "Cannot read the shard times " + name + ": " +
            (reader.failure() == Utils::FileSystem::LineReader::Failure::CANNOT_OPEN ? std::strerror(errno)
                                                                                 : reader.reason());
    return false;
  }
  // Unknown tags are checked for duplicates as well: a doubled line is a broken file
  // whatever it names.
  std::unordered_map<std::string, std::size_t> lineOf;
  std::string line;
  for (std::size_t number = 1; reader.readLine(line); ++number) {
    const std::string where = "The shard times " + name + ", line " + std::to_string(number) + ": ";
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) {
      error = where + "no tab between the tag and the seconds";
      return false;
    }
    const std::string tag = line.substr(0, tab);
    const std::string seconds = line.substr(tab + 1);
    double value = 0;
    if (!parseRecordedSeconds(seconds, value)) {
      error = where + "not a number of seconds: " + quotedTag(seconds);
      return false;
    }
    const auto seen = lineOf.emplace(tag, number);
    if (!seen.second) {
      error = where + "the tag " + quotedTag(tag) + " is on line " + std::to_string(seen.first->second) +
              " already";
      return false;
    }
    if (known.count(tag) == 0) {
      if (unknown++ == 0) firstUnknown = tag;
      continue;
    }
    microseconds.emplace(tag, static_cast<std::int64_t>(std::llround(value * 1e6)));
  }
  if (reader.failure() != Utils::FileSystem::LineReader::Failure::NONE) {
    error = "The shard times " + name + ": " + reader.reason();
    return false;
  }
  return true;
}

void ShardTimes::assignCosts(std::vector<ShardTest>& tests) const {
  // Each time is at most 10^15 µs, so ten thousand long ones would overflow a 64-bit
  // sum. A double holds any sum of ordinary times exactly, and the mean is truncated
  // as an integer division would.
  double sum = 0;
  std::int64_t recorded = 0;
  for (const ShardTest& test : tests) {
    const auto found = microseconds.find(test.tag);
    if (found == microseconds.end()) continue;
    sum += found->second;
    ++recorded;
  }
  const std::int64_t fallback =
      recorded > 0 ? std::max<std::int64_t>(1, static_cast<std::int64_t>(sum / static_cast<double>(recorded))) : 1;
  for (ShardTest& test : tests) {
    const auto found = microseconds.find(test.tag);
    test.cost = found == microseconds.end() ? fallback : found->second;
  }
}

std::string shardLabel(int index, int count) {
  return "shard-" + std::to_string(index) + "-of-" + std::to_string(count);
}

std::string shardFilePath(const std::string& path, int index, int count) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A leading dot ("out/.report") starts a hidden name, not an extension.
  const bool extension = dot != std::string::npos && dot > nameStart;
  const std::string label = "." + shardLabel(index, count);
  if (!extension) return path + label;
  return path.substr(0, dot) + label + path.substr(dot);
}

}  // namespace Orvane::Runner
