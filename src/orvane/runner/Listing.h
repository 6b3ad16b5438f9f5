#pragma once

#include <orvane/Export.h>

#include <string>
#include <vector>

namespace Orvane::TagSpace {
class Space;
}

namespace Orvane::Runner {

/// One test of a listing, in run order.
struct ListedTest {
  std::string tag;
  std::string group;
  std::string family;
  int weight = 1;
};

/// The listing of --list-tests: one tag per line, so that it is a state file that
/// selects the same tests in the same order. A tag that a state-file line cannot hold
/// (a line feed, a trailing carriage return) is left out and named in `skipped`.
ORVANE_API std::string flatListing(const std::vector<ListedTest>& tests, std::vector<std::string>& skipped);

/// The listing of --list-tests=json, one JSON document with one entry per line:
///   "shard"         {"index": I, "count": N} (count 1 when the run is not sharded);
///   "families"      the families of the listed tests, with their listed groups;
///   "groups"        the groups of the listed tests: family, listed tests, and the
///                   shortcuts that hold every one of those tests;
///   "tests"         the listed tests in run order: group, family, weight and the
///                   shortcuts whose expansion holds the test;
///   "shortcuts"     every shortcut with its members as written;
///   "placeholders"  the tags that shortcuts or the selection name and nothing defines.
/// Families and groups come in the order of their first listed test.
ORVANE_API std::string jsonListing(const TagSpace::Space& space, const std::vector<ListedTest>& tests,
                                   int shardIndex, int shardCount);

}  // namespace Orvane::Runner
