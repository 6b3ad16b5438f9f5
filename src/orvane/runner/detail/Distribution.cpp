/*
 * Settles which tests this process runs when a run is split over machines, and prints the
 * selection for tools. defineDistributionOptions() must come first: it ties each command-line
 * option to a slot, and handleOption() later fills the shared DistributionOptions through that
 * tie. distribute() then reads those options, takes the shard from resolveShard(), removes
 * excluded items and last cuts the list down to this shard. Its DistributionResult carries the
 * shard and the size before the cut on to announceShard() and writeListing(). Shards do not
 * communicate, so they need equal selections, exclusions and times for their parts to fit.
 */
#include <orvane/runner/detail/Distribution.h>

#include <orvane/commandline/Processor.h>
#include <orvane/logs/Log.h>
#include <orvane/runner/Case.h>
#include <orvane/runner/Exclusion.h>
#include <orvane/runner/Listing.h>
#include <orvane/runner/Sharding.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/ReportFile.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/_Test.h>
#include <orvane/utils/LineReader.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace Orvane::Runner::Detail {

namespace {

// The values index sOptions and DistributionOptions::bindings, so the order here must match the
// table's, and a new option also needs a larger bindings array.
enum Slot { LIST_TESTS, EXCLUDE_TAG, EXCLUDE_STATE_FILE, SHARD_COUNT, SHARD_INDEX, SHARD_TIMES };

struct OptionText {
  const char* name;
  const char* arg;
  const char* help;
};

const OptionText sOptions[] = {
    {"list-tests", "[=json]", "print the selection's tests (all without one), one tag per line, or as JSON"},
    {"exclude-tag", "TAG", "leave out the tests TAG stands for (repeatable)"},
    {"exclude-state-file", "FILE", "leave out the tests of every tag listed in FILE"},
    {"shard-count", "N", "cut the selection into N shards, whole groups each"},
    {"shard-index", "I", "run shard I of them, counted from 0"},
    {"shard-times", "FILE", "balance the shards by the seconds of a times.tsv"},
};

// `data` is the address of one element of options.bindings, set by defineDistributionOptions();
// its slot picks the table row for messages and the case that stores the value.
bool handleOption(void* data, const std::string& value, Logs::Log* log) {
  auto* binding = static_cast<DistributionBinding*>(data);
  DistributionOptions& options = *binding->options;
  const char* name = sOptions[binding->slot].name;
  const auto malformed = [&](const char* expected) {
    *log << Logs::ERROR << "Malformed argument to " << name << " option: " << escapeControls(value)
         << expected << ends;
    return false;
  };
  if (binding->slot == LIST_TESTS) {
    if (value.empty() || value == "flat")
      options.listing = ListingMode::FLAT;
    else if (value == "json")
      options.listing = ListingMode::JSON;
    else
      return malformed(" (flat or json)");
    // The listing is the runner's work, whatever interface mode comes before or after.
    return options.batchOption == nullptr || options.batchOption->handle(log);
  }
  if (value.empty()) {
    *log << Logs::ERROR << "No argument specified for " << name << " option." << ends;
    return false;
  }
  switch (binding->slot) {
    case EXCLUDE_TAG:
      options.excludedTags.push_back(value);
      return true;
    case EXCLUDE_STATE_FILE: {
      // Read as -f reads a state file: every line is a tag, an empty one included.
      // A file that fails part way (a line over the limit, a read error) excludes
      // nothing, as -f then selects nothing.
      Utils::FileSystem::LineReader reader;
      // Collected apart from excludedTags, so that a file failing at its third line does not leave
      // the first two excluded.
      std::vector<std::string> tags;
      if (reader.open(value))
        for (std::string line; reader.readLine(line);) tags.push_back(line);
      // The loop ends alike at the end of the file and at a read error, so failure() has to be
      // asked afterwards; this also catches a file that did not open.
      if (reader.failure() != Utils::FileSystem::LineReader::Failure::NONE) {
        *log << Logs::ERROR << "The state-file " << quoted(value) << " cannot be opened." << ends;
        // The reason, on a line of its own, as -f gives it.
        if (reader.failure() != Utils::FileSystem::LineReader::Failure::CANNOT_OPEN)
          *log << Logs::ERROR << quoted(value) << " " << reader.reason() << "." << ends;
        return false;
      }
      options.excludedTags.insert(options.excludedTags.end(), tags.begin(), tags.end());
      return true;
    }
    case SHARD_COUNT:
    case SHARD_INDEX: {
      // The minimums keep the unset marks out of reach: a given count is at least 1, so 0 still
      // means not given, and a given index is at least 0, so -1 does.
      const bool count = binding->slot == SHARD_COUNT;
      if (!parseCount(value, count ? 1 : 0, count ? options.shardCount : options.shardIndex))
        return malformed(count ? " (a whole number of at least 1)" : " (a whole number of at least 0)");
      return true;
    }
    default:
      options.shardTimes = value;
      return true;
  }
}

// Reads one pair of environment variables; false with a message for a bad value.
// `found` stays false when the count variable is unset or empty.
bool shardFromEnvironment(const char* countName, const char* indexName, int base, bool& found,
                          Shard& shard, std::string& error) {
  // An unset count is no error: true with `found` still false lets resolveShard() go on to the
  // next pair. Once the count has text, a bad value ends the search with a message.
  const char* countText = std::getenv(countName);
  if (countText == nullptr || *countText == '\0') return true;
  found = true;
  const auto bad = [&](const char* name, const char* text, const std::string& why) {
    error = std::string("Bad shard setting ") + name + "=" + escapeControls(text) + ": " + why;
    return false;
  };
  int count = 0;
  if (!parseCount(countText, 1, count)) return bad(countName, countText, "not a whole number of at least 1");
  const char* indexText = std::getenv(indexName);
  if (indexText == nullptr || *indexText == '\0') {
    // GitLab sets CI_NODE_TOTAL=1 for every job that is not parallel, and no index.
    if (count == 1) {
      shard = Shard{0, 1};
      return true;
    }
    return bad(countName, countText, std::string(indexName) + " is not set");
  }
  int index = 0;
  if (!parseCount(indexText, 0, index)) return bad(indexName, indexText, "not a whole number");
  // With base 1 and count 4, index 4 passes (4 - 1 = 3) and becomes shard 3, while 0 and 5 are
  // refused with "(1 to 4)". Subtracting `base` rather than adding it to `count` cannot overflow,
  // since `index` is at least `base` by then.
  if (index < base || index - base >= count)
    return bad(indexName, indexText,
               "out of range for " + std::string(countName) + "=" + countText + " (" +
                   std::to_string(base) + " to " + std::to_string(count - 1 + base) + ")");
  shard = Shard{index - base, count};
  return true;
}

int weightOf(const Item& item) {
  if (item.testCase != nullptr) return item.testCase->weight();
  if (item.test != nullptr) return item.test->weight();
  return 1;
}

}  // namespace

bool parseCount(const std::string& text, int minimum, int& value) {
  // strtol skips leading blanks and takes a sign, so the first character is checked here: " 3" and
  // "+3" are refused. The empty text would otherwise parse as 0.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtol sets errno on overflow but does not clear it on success, so an old value would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < minimum || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parseDecimal(const std::string& text, double& value) {
  bool digit = false, point = false, whole = false;
  // This scan settles the syntax, since from_chars would also take a minus sign, an exponent,
  // "inf" and "nan". A lone "." passes the loop but has no digit, while "5." and ".5" are
  // accepted.
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
      // A digit other than 0 before the point makes the number at least 1.
      if (c != '0' && !point) whole = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  // Not strtod, which takes the locale's decimal separator and would read "1.5" as 1
  // in a process that has set a German locale.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves `value` alone when out of range and does not say which way it went. `whole`
  // tells: a 1 followed by 400 zeros gives infinity, "0." followed by 400 zeros and a 1 gives 0.
  if (error == std::errc::result_out_of_range)
    value = whole ? std::numeric_limits<double>::infinity() : 0.0;
  else if (error != std::errc() || end != text.data() + text.size())
    return false;
  return true;
}

// The processor is handed pointers into `options`, so `options` must stay at its address for as
// long as arguments may be parsed; a copy would keep bindings that point to the original.
void defineDistributionOptions(CommandLine::Processor& processor, DistributionOptions& options) {
  options.batchOption = &processor["batch"];
  for (int i = 0; i < static_cast<int>(options.bindings.size()); ++i) {
    options.bindings[i] = DistributionBinding{&options, i};
    CommandLine::Option& option = processor[sOptions[i].name];
    if (i == LIST_TESTS)
      option.useOptionalStringArg().setArgDescription("json");
    else
      option.useStringArg().setArgDescription(sOptions[i].arg);
    option.setDescription(sOptions[i].help).setHandler(&handleOption, &options.bindings[i]);
  }
}

std::string distributionHelp() {
  std::string text;
  for (const auto& option : sOptions) {
    std::string left = std::string("      --") + option.name;
    if (*option.arg != '[') left += "=";
    left += option.arg;
    // Help texts start at column 30, counted from 0: "      --list-tests[=json]" has 25 characters
    // and gets 5 blanks, while "      --exclude-state-file=FILE" has 31 and gets a single one.
    if (left.size() < 30) left.append(30 - left.size(), ' ');
    else left += ' ';
    text += left + option.help + "\n";
  }
  text +=
      "  Without --shard-count, TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (from 0) give the\n"
      "  shard, else CI_NODE_TOTAL and CI_NODE_INDEX (from 1). A shard of N > 1 writes\n"
      "  --junit-xml=r.xml as r.shard-I-of-N.xml (--report-json likewise) and\n"
      "  --write-state=DIR into DIR/shard-I-of-N/, with I counted from 0.\n";
  return text;
}

bool resolveShard(const DistributionOptions& options, Shard& shard, std::string& error) {
  shard = Shard();
  // Either option on the command line shuts out the environment altogether, so a lone
  // --shard-index is an error even where a variable gives the count.
  if (options.shardCount > 0 || options.shardIndex >= 0) {
    if (options.shardCount == 0) {
      error = "--shard-index=" + std::to_string(options.shardIndex) + " needs --shard-count";
      return false;
    }
    const int index = options.shardIndex < 0 ? 0 : options.shardIndex;
    // A count of 1 needs no index, because shard 0 is then the whole run; with more, defaulting to
    // 0 would let several machines run the same part.
    if (options.shardIndex < 0 && options.shardCount > 1) {
      error = "--shard-count=" + std::to_string(options.shardCount) + " needs --shard-index";
      return false;
    }
    if (index >= options.shardCount) {
      error = "Bad shard index --shard-index=" + std::to_string(index) + ": out of range for --shard-count=" +
              std::to_string(options.shardCount) + " (0 to " + std::to_string(options.shardCount - 1) + ")";
      return false;
    }
    shard = Shard{index, options.shardCount};
    return true;
  }
  bool found = false;
  if (!shardFromEnvironment("TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", 0, found, shard, error)) return false;
  if (found) {
    // Bazel asks a test that shards to say so by touching this file.
    if (const char* status = std::getenv("TEST_SHARD_STATUS_FILE"); status != nullptr && *status != '\0') {
      Quen::Fd fd(::open(status, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    }
    return true;
  }
  return shardFromEnvironment("CI_NODE_TOTAL", "CI_NODE_INDEX", 1, found, shard, error);
}

FileReportOptions shardFiles(const FileReportOptions& files, const Shard& shard) {
  if (!shard.on()) return files;
  FileReportOptions named = files;
  if (!named.junitXml.empty()) named.junitXml = shardFilePath(named.junitXml, shard.index, shard.count);
  if (!named.reportJson.empty()) named.reportJson = shardFilePath(named.reportJson, shard.index, shard.count);
  if (!named.writeState.empty()) {
    std::string dir = named.writeState;
    // Both "out" and "out/" become "out/shard-1-of-4" for index 1 of 4.
    if (dir.back() != '/') dir += '/';
    named.writeState = dir + shardLabel(shard.index, shard.count);
    named.writeStateInShard = true;
  }
  return named;
}

std::vector<std::string> everyTest(const TagSpace::Space& space) {
  std::vector<std::string> tests;
  // A group may belong to more than one family; its tests are listed once, under the
  // first.
  std::unordered_set<std::string> seenGroups;
  for (const std::string& family : space.getTypedTags(TagSpace::Node::FAMILY))
    for (const std::string& group : space.getConstituents(family)) {
      if (!seenGroups.insert(group).second) continue;
      for (const std::string& test : space.getConstituents(group)) tests.push_back(test);
    }
  return tests;
}

// Exclusion comes before the cut so that the shards share out the tests that remain. A false
// return may leave `items` already shortened by the exclusion.
bool distribute(const DistributionOptions& options, const TagSpace::Space& space, bool resumed,
                std::vector<Item>& items, DistributionResult& result, Logs::Log& log) {
  std::string error;
  if (!resolveShard(options, result.shard, error)) {
    log.broadcast(Logs::ERROR, error);
    return false;
  }
  if (!options.excludedTags.empty()) {
    std::unordered_set<std::string> excluded;
    std::string unknown;
    if (!excludedTests(space, options.excludedTags, excluded, unknown)) {
      log.broadcast(Logs::ERROR, "Unknown tag: " + escapeControls(unknown));
      return false;
    }
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (Item& item : items)
      if (excluded.count(item.tag) == 0) kept.push_back(std::move(item));
    items.swap(kept);
  }
  result.selectedTests = items.size();
  // A times file is read even where nothing is cut, so that a broken one shows on the
  // first run that names it, not only once the job goes parallel.
  const bool cut = result.shard.on() && !resumed;
  if (!cut && options.shardTimes.empty()) return true;

  const std::unordered_map<std::string, std::string> groups = groupsOfTests(space);
  // Empty when nothing is cut: the loop then does nothing and the times file is just read and
  // checked. Otherwise tests[i] describes items[i], and the two must stay in step until the cut.
  std::vector<ShardTest> tests(cut ? items.size() : 0);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    tests[i].tag = items[i].tag;
    const auto group = groups.find(items[i].tag);
    if (group != groups.end()) tests[i].group = group->second;
    tests[i].cost = weightOf(items[i]);
  }
  if (!options.shardTimes.empty()) {
    ShardTimes times;
    std::size_t unknown = 0;
    std::string first;
    if (!times.read(options.shardTimes, groups, error, unknown, first)) {
      log.broadcast(Logs::ERROR, error);
      return false;
    }
    if (unknown > 0)
      log.broadcast(Logs::WARNING, "The shard times " + quoted(options.shardTimes) + " name " +
                                       std::to_string(unknown) + " unknown tag" + (unknown == 1 ? "" : "s") +
                                       " (the first: " + quoted(first) + "); ignored.");
    times.assignCosts(tests);
  }
  if (!cut) return true;
  std::vector<Item> mine;
  // shardOf() gives positions in `tests`, which are positions in `items` too. Items are moved out,
  // so no position may come twice; those of other shards go when `mine` is swapped in.
  for (const std::size_t at : shardOf(tests, result.shard.index, result.shard.count))
    mine.push_back(std::move(items[at]));
  items.swap(mine);
  return true;
}

bool announceShard(const DistributionResult& result, std::size_t tests, std::FILE* console) {
  if (!result.shard.on()) return false;
  const std::string label = shardLabel(result.shard.index, result.shard.count);
  std::string line;
  // With 3 tests over 5 shards some shard gets none, and returning true lets the caller pass it. A
  // selection that was empty before the cut returns false, as that is not sharding's doing.
  const bool empty = tests == 0 && result.selectedTests > 0;
  if (empty)
    line = label + ": no tests; the " + std::to_string(result.selectedTests) +
           " selected tests went to the other shards\n";
  else
    line = label + ": " + std::to_string(tests) + " of " + std::to_string(result.selectedTests) +
           " selected tests\n";
  std::fwrite(line.data(), 1, line.size(), console);
  std::fflush(console);
  return empty;
}

int writeListing(const DistributionOptions& options, const TagSpace::Space& space,
                 const std::vector<Item>& items, const DistributionResult& result, std::FILE* out) {
  std::unordered_map<std::string, std::string> familyOf;
  for (const std::string& family : space.getTypedTags(TagSpace::Node::FAMILY))
    for (const std::string& group : space.getConstituents(family)) familyOf.emplace(group, family);
  const std::unordered_map<std::string, std::string> groups = groupsOfTests(space);
  std::vector<ListedTest> tests(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    ListedTest& test = tests[i];
    test.tag = items[i].tag;
    const auto group = groups.find(test.tag);
    if (group != groups.end()) {
      test.group = group->second;
      test.family = familyOf[test.group];
    }
    // The family the test was registered with, when the run knows its object: its
    // group may be in other families too.
    if (items[i].testCase != nullptr)
      test.family = items[i].testCase->family();
    else if (items[i].test != nullptr)
      test.family = items[i].test->family();
    test.weight = weightOf(items[i]);
  }
  std::string text;
  if (options.listing == ListingMode::JSON) {
    text = jsonListing(space, tests, result.shard.index, result.shard.count);
  } else {
    std::vector<std::string> skipped;
    text = flatListing(tests, skipped);
    for (const std::string& tag : skipped)
      noteOnStderr("the listing leaves out the tag " + quoted(tag) +
                   ": a state-file line cannot hold a line feed or end in a carriage return");
  }
  // writeAll() goes to the descriptor past the stream's buffer, so text still buffered in `out`
  // must go first or it would appear after the listing.
  std::fflush(out);
  if (!writeAll(fileno(out), text)) {
    noteOnStderr(std::string("cannot write the listing: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace Orvane::Runner::Detail
