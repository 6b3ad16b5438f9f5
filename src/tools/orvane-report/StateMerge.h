#pragma once

#include <string>
#include <vector>

namespace OrvaneReport {

/// Merges the state folders of a sharded run (--write-state) into one: every state
/// file is the inputs' lines in input order, each tag once; times.tsv holds each tag
/// once with the mean of its recorded seconds, so that it can balance the next run's
/// shards (--shard-times). notrun.state holds the tests that a folder left unrun and
/// no other folder finished; a folder without one (its run was killed) left unrun the
/// tests of its selection that have no result. An input without selected.state, or one
/// with a times.tsv line that is not "tag<TAB>seconds", is refused with a reason and
/// nothing is written.
bool mergeState(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

}  // namespace OrvaneReport
