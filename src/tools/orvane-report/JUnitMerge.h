#pragma once

#include <string>
#include <vector>

namespace OrvaneReport {

/// Merges JUnit reports written by the runner (--junit-xml) into one: the suites of
/// one family become one suite, in the order in which the families first appear, each
/// with its test cases in input order; every count is summed over the test cases. The
/// reader knows only the dialect that the runner writes and is strict about it, so a
/// foreign or cut-off file, or one holding what XML 1.0 does not allow (a control
/// character, bytes that are not UTF-8, a reference to a code point that is not a
/// character), is refused with a reason naming the file and line, and nothing is
/// written. False with that reason in `error`.
bool mergeJUnit(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

}  // namespace OrvaneReport
