#pragma once

#include "doubles/ChildProcess.h"
#include "support/TempDir.h"

#include <orvane/runner/Result.h>

#include <string>
#include <vector>

// Helpers for the report tests: results to feed a reporter, and the Debian tools that
// parse what it wrote (xmllint, jq), so the tests judge the files as their readers do.
namespace Orvane::TestSupport {

Runner::Result reportResult(const std::string& tag, const std::string& family,
                            const std::string& group, Runner::Status status);

/// The run that holds `results`, in their order, with counts and score filled in.
Runner::RunSummary runOf(const std::vector<Runner::Result>& results);

/// Feeds `reporter` a whole run: open (asserted), runStarted, and testStarted and
/// testEnded for each result; runEnded only with `finish`.
void drive(Runner::Reporter& reporter, const std::vector<Runner::Result>& results,
           bool finish = true);

/// Runs a program found on PATH, e.g. {"xmllint", "--noout", file}.
ProgramRun tool(std::vector<std::string> argv);

/// The string value of an XPath expression over `file`; a failed evaluation fails the
/// test and returns "<xpath failed>".
std::string xpath(const std::string& file, const std::string& expression);

/// jq's raw output (-j) of `filter` over `file`; a failure fails the test.
std::string jq(const std::string& file, const std::string& filter);

/// The bytes this process has handed to write(2)-like calls so far.
unsigned long long bytesWritten();

/// The bytes 0x00 to 0xFF, in order.
std::string everyByte();

/// Malformed UTF-8: an overlong slash, an encoded surrogate, U+FFFF, a cut sequence,
/// a five-byte form and a code point beyond U+10FFFF, between bars.
extern const char* const sBrokenUtf8;

}  // namespace Orvane::TestSupport
