#pragma once

#include <orvane/runner/Engine.h>
#include <orvane/runner/detail/FileReporters.h>

#include <array>
#include <string>
#include <vector>

namespace Orvane {
namespace CommandLine {
class Option;
class Processor;
}  // namespace CommandLine
namespace Logs {
class Log;
}
namespace TagSpace {
class Space;
}
}  // namespace Orvane

// How a run is spread over machines: listings for tools, exclusion, and the cut into
// shards, with the options that ask for them. The runner controller calls in here
// between expanding the selection and running it.
namespace Orvane::Runner::Detail {

struct DistributionOptions;

struct DistributionBinding {
  DistributionOptions* options = nullptr;
  int slot = 0;
};

enum class ListingMode { NONE, FLAT, JSON };

/// What the command line asked for; filled by the option handlers.
struct DistributionOptions {
  ListingMode listing = ListingMode::NONE;
  std::vector<std::string> excludedTags;  ///< --exclude-tag, and the lines of --exclude-state-file
  int shardCount = 0;                     ///< 0: not given on the command line
  int shardIndex = -1;                    ///< -1: not given
  std::string shardTimes;

  // For the handlers: --list-tests picks the runner by acting as --batch does.
  CommandLine::Option* batchOption = nullptr;
  std::array<DistributionBinding, 6> bindings;
};

/// The shard this process runs; count 1 runs everything under the usual names.
struct Shard {
  int index = 0;
  int count = 1;
  bool on() const { return count > 1; }
};

/// The number that an option's or a variable's text gives, when it is written in decimal
/// digits alone (no sign or blanks), is at least `minimum` and fits an int.
bool parseCount(const std::string& text, int minimum, int& value);

/// The number that a text of decimal digits with at most one point gives (no sign,
/// exponent or blanks, so that "-1", "1e3" and "ten" are refused rather than misread),
/// read the same whatever the process's locale; too many digits give infinity or 0.
bool parseDecimal(const std::string& text, double& value);

/// Defines --list-tests, --exclude-tag, --exclude-state-file, --shard-count,
/// --shard-index and --shard-times on `processor`, bound to `options`.
void defineDistributionOptions(CommandLine::Processor& processor, DistributionOptions& options);

/// The help lines of those options, in the format of the runner's other ones.
std::string distributionHelp();

/// The shard from the options, else TEST_TOTAL_SHARDS/TEST_SHARD_INDEX (0-based), else
/// CI_NODE_TOTAL/CI_NODE_INDEX (1-based). False with one message naming the bad value.
bool resolveShard(const DistributionOptions& options, Shard& shard, std::string& error);

/// The report paths of shard `shard`: --junit-xml and --report-json get ".shard-I-of-N"
/// before their extension, --write-state=DIR becomes DIR/shard-I-of-N. Unchanged when
/// sharding is off.
FileReportOptions shardFiles(const FileReportOptions& files, const Shard& shard);

/// Every test of `space`, family by family and group by group: the listing's
/// selection when nothing is selected.
std::vector<std::string> everyTest(const TagSpace::Space& space);

/// What distribute() did, for the console and the listing.
struct DistributionResult {
  Shard shard;
  std::size_t selectedTests = 0;  ///< after exclusion, before the cut
};

/// Applies exclusion and then the shard's cut to `items` (the flattened selection). A
/// resumed run is not cut again: its folder belongs to one shard already. False after
/// an error, which is on `log` as one ERROR message.
bool distribute(const DistributionOptions& options, const TagSpace::Space& space, bool resumed,
                std::vector<Item>& items, DistributionResult& result, Logs::Log& log);

/// Says on `console` which shard runs, when the run is sharded. True when the shard has
/// no test although the selection has some: such a shard passes.
bool announceShard(const DistributionResult& result, std::size_t tests, std::FILE* console);

/// Writes the listing that `options` asks for to `out`, in one write. The exit status.
int writeListing(const DistributionOptions& options, const TagSpace::Space& space,
                 const std::vector<Item>& items, const DistributionResult& result, std::FILE* out);

}  // namespace Orvane::Runner::Detail
