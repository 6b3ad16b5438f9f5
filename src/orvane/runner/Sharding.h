#pragma once

#include <orvane/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane::TagSpace {
class Space;
}

namespace Orvane::Runner {

/// One test of the flattened selection, as the cut sees it.
struct ShardTest {
  std::string tag;
  /// Tests of one group always go to the same shard. An empty group keeps the test
  /// on its own.
  std::string group;
  /// What the test is expected to cost: recorded microseconds or its weight. Only the
  /// order of costs matters, and integers compare the same on every machine.
  std::int64_t cost = 0;
};

/// Cuts the selection `tests` (run order, each tag once) into `count` shards and
/// returns, for each shard, the positions in `tests` of the tests it runs, ascending,
/// so a shard keeps the selection's order. The groups are placed greedily, the
/// costliest first, each on the shard with the least cost so far (then the fewest
/// tests, then the lowest index); groups of equal cost go in order of their first
/// test. The result depends only on the arguments. `count` below 1 counts as 1.
ORVANE_API std::vector<std::vector<std::size_t>> cutShards(const std::vector<ShardTest>& tests, int count);
/// cutShards(tests, count)[index] (empty for an index outside the count), in time and
/// memory that depend on the selection only, however large `count` is.
ORVANE_API std::vector<std::size_t> shardOf(const std::vector<ShardTest>& tests, int index, int count);

/// The group of every test tag in `space`, for building ShardTests.
ORVANE_API std::unordered_map<std::string, std::string> groupsOfTests(const TagSpace::Space& space);

/// The seconds field of a times file: decimal digits with at most one point (no sign,
/// exponent or blanks) and at most a billion, the most a run records. The runner and
/// the report tool read the same files, so both take a field by this one rule.
ORVANE_API bool parseRecordedSeconds(const std::string& text, double& seconds);

/// Recorded seconds per tag, read from a times file (the state folder's times.tsv:
/// "tag<TAB>seconds" per line; the seconds follow the last tab).
struct ORVANE_API ShardTimes {
  std::unordered_map<std::string, std::int64_t> microseconds;

  /// Reads `path`. Lines whose tag `known` does not hold are skipped and counted in
  /// `unknown` (with the first such tag in `firstUnknown`). False with a message naming
  /// the file and line number for a duplicate tag, a line without a tab or seconds that
  /// parseRecordedSeconds refuses, and for a file that cannot be read.
  bool read(const std::string& path, const std::unordered_map<std::string, std::string>& known,
            std::string& error, std::size_t& unknown, std::string& firstUnknown);

  /// The cost of each test: its recorded time, or, for a test without one, the mean of
  /// the recorded times of `tests` (1 µs when none has one).
  void assignCosts(std::vector<ShardTest>& tests) const;
};

/// "shard-I-of-N": what a shard's output files carry in their names.
ORVANE_API std::string shardLabel(int index, int count);

/// A report path for shard `index` of `count`: ".shard-I-of-N" goes before the last
/// extension of the file name ("out/r.xml" becomes "out/r.shard-0-of-4.xml"), or at
/// the end when the name has none ("out/report" becomes "out/report.shard-0-of-4").
ORVANE_API std::string shardFilePath(const std::string& path, int index, int count);

}  // namespace Orvane::Runner
