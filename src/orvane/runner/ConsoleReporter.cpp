/*
 * Prints a run's progress and totals as text on a stdio stream, coloured on request. The start of
 * a run measures the tag column and clears what the previous run left; each finished test then
 * becomes one block of text aligned to that column. Its time is also kept when a list of the
 * slowest tests is wanted, and the end of the run sorts those times and prints them before the
 * totals. Tags and messages pass through control-character escaping on their way out.
 */
#include <orvane/runner/ConsoleReporter.h>

#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/Utf8.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Orvane::Runner {

namespace {

const char* const sGreen = "32";
const char* const sRed = "1;31";
const char* const sYellow = "33";
const char* const sMagenta = "35";

// Long tags would push every line out; past this width a tag just takes its room.
const std::size_t sMaxTagColumn = 40;

const char* word(Status status) {
  switch (status) {
    case Status::PASSED: return "passed";
    case Status::FAILED: return "FAILED";
    case Status::ERROR: return "ERROR";
    case Status::SKIPPED: return "skipped";
    case Status::TIMEOUT: return "TIMEOUT";
    case Status::NOT_RUN: return "not run";
    case Status::FLAKY: return "flaky";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new status is not handled.
  return "?";
}

const char* colourOf(Status status) {
  switch (status) {
    case Status::PASSED: return sGreen;
    case Status::FAILED:
    case Status::ERROR:
    case Status::TIMEOUT: return sRed;
    case Status::SKIPPED:
    case Status::NOT_RUN: return sYellow;
    case Status::FLAKY: return sMagenta;
  }
  return sYellow;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", value);
  return text;
}

// seconds(value) appended to `out`. Most tests take less than the shown precision, and
// below 0.004 every value prints as 0.00 whatever the rounding, so those skip printf.
void appendSeconds(std::string& out, double value) {
  // Negative zero passes the >= 0.0 test but printf shows it as -0.00, hence the signbit check.
  // NaN fails the comparisons and goes to printf too.
  if (value >= 0.0 && value < 0.004 && !std::signbit(value)) {
    out += "0.00 s";
    return;
  }
  out += seconds(value);
}

// `number` right-aligned to `width` digits.
void appendPadded(std::string& out, int number, std::size_t width) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  const auto size = static_cast<std::size_t>(end - digits);
  if (size < width) out.append(width - size, ' ');
  out.append(digits, size);
}

// `text` escaped, then padded with spaces to `width`.
void appendTag(std::string& out, const std::string& text, std::size_t width) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
  // count as below 0x20.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  const std::size_t start = out.size();
  if (plain)
    out += text;
  else
    out += Detail::escapeControls(text);
  // Measured on the text as appended, after escaping and in display columns rather than bytes, so
  // that the next column lines up.
  const std::size_t size = Detail::displayWidth(std::string_view(out).substr(start));
  if (size < width) out.append(width - size, ' ');
}

// Counts bytes, which equal columns only for ASCII text such as the status words.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

ConsoleReporter::ConsoleReporter(std::FILE* out, bool colour, int durations)
    : mOut(out), mColour(colour), mDurations(durations) {}

bool ConsoleReporter::colourWanted(bool terminal, const char* noColor, const char* cliColorForce,
                                   const char* term) {
  // The order sets the precedence: a non-empty NO_COLOR beats CLICOLOR_FORCE, which in turn beats
  // a dumb terminal and output that is not a terminal. CLICOLOR_FORCE=0 forces nothing and leaves
  // the later checks to decide.
  if (set(noColor)) return false;
  if (set(cliColorForce) && std::strcmp(cliColorForce, "0") != 0) return true;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return terminal;
}

bool ConsoleReporter::colourWanted(std::FILE* out) {
  return colourWanted(::isatty(::fileno(out)) == 1, std::getenv("NO_COLOR"),
                      std::getenv("CLICOLOR_FORCE"), std::getenv("TERM"));
}

// The stream arrives through the constructor, so there is nothing to open and no error to report.
bool ConsoleReporter::open(std::string&) { return true; }

void ConsoleReporter::runStarted(const RunSummary& run) {
  mTagWidth = 0;
  // Starting at 1 keeps a run with a single pass free of any pass heading.
  mPassesAnnounced = 1;
  mTimes.clear();
  // Tags 12 and 55 columns wide give a column of 40: the first is padded, the second runs past it
  // and shifts only its own line.
  for (const std::string& tag : run.testTags)
    mTagWidth = std::max(mTagWidth, std::min(Detail::displayWidth(Detail::escapeControls(tag)), sMaxTagColumn));
}

void ConsoleReporter::testStarted(const Result& test, int, int) {
  // Only the first test of a later pass gets beyond this, so the heading appears once per pass.
  if (test.repetition <= mPassesAnnounced) return;
  mPassesAnnounced = test.repetition;
  write("\n" + paint("pass " + std::to_string(test.repetition), "1") + "\n");
}

void ConsoleReporter::testEnded(const Result& result, int index, int total) {
  // Tests that a stop left out are counted in the summary, not listed one by one.
  if (result.status == Status::NOT_RUN) return;
  // Only a list of the slowest tests needs the times.
  if (mDurations > 0) mTimes.emplace_back(result.seconds, result.tag);
  std::string text;
  text.reserve(64 + mTagWidth + result.message.size());
  text += '[';
  char digits[16];
  // The index is padded to the digits of the total, so test 7 of 120 reads "[  7/120]" and the
  // tags start in the same column throughout.
  const auto totalEnd = std::to_chars(digits, digits + sizeof digits, total).ptr;
  appendPadded(text, index, static_cast<std::size_t>(totalEnd - digits));
  text += '/';
  text.append(digits, totalEnd);
  text += "] ";
  appendTag(text, result.tag, mTagWidth);
  text += "  ";
  // Padded to the longest status word, 7 characters, before the colour codes go in; their bytes
  // would otherwise count as width.
  const std::string status = padded(word(result.status), 7);
  if (mColour) {
    text += "\033[";
    text += colourOf(result.status);
    text += 'm';
    text += status;
    text += "\033[0m";
  } else {
    text += status;
  }
  text += "  ";
  appendSeconds(text, result.seconds);
  text += '\n';
  std::size_t from = 0;
  // One indented line per message line. The <= lets a message that ends in a newline give a last
  // blank line, while an empty message gives none.
  while (!result.message.empty() && from <= result.message.size()) {
    std::size_t end = result.message.find('\n', from);
    if (end == std::string::npos) end = result.message.size();
    text += "    " + Detail::escapeControls(std::string_view(result.message).substr(from, end - from)) + "\n";
    from = end + 1;
  }
  write(text);
}

void ConsoleReporter::runEnded(const RunSummary& run) {
  std::string text = "\n";
  if (mDurations > 0 && !mTimes.empty()) {
    // Asking for 10 when 4 tests ended lists 4; without the limit the sort below would run past
    // the end. A test repeated in several passes has one entry for each.
    const std::size_t n = std::min(mTimes.size(), static_cast<std::size_t>(mDurations));
    std::partial_sort(mTimes.begin(), mTimes.begin() + static_cast<std::ptrdiff_t>(n), mTimes.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    text += "Slowest " + std::to_string(n) + ":\n";
    for (std::size_t i = 0; i < n; ++i)
      text += "  " + seconds(mTimes[i].first) + "  " + Detail::escapeControls(mTimes[i].second) + "\n";
    text += "\n";
  }
  if (!run.stopReason.empty()) text += "Stopped early: " + run.stopReason + ".\n";
  if (run.testTags.empty()) {
    text += paint("Nothing selected.", sYellow) + "\n";
    write(text);
    return;
  }
  // Passed, failed and skipped are shown even at 0, the other counts only above 0, as in "5
  // selected: 3 passed, 1 failed, 1 timed out, 0 skipped".
  std::string summary = std::to_string(run.testTags.size()) + " selected";
  if (run.repetitions > 1) summary += ", " + std::to_string(run.repetitions) + " passes";
  summary += ": " + std::to_string(run.passed) + " passed, " + std::to_string(run.failed) +
             " failed, ";
  if (run.errors > 0) summary += counted(run.errors, "error", "errors") + ", ";
  if (run.timeouts > 0) summary += std::to_string(run.timeouts) + " timed out, ";
  if (run.flaky > 0) summary += std::to_string(run.flaky) + " flaky, ";
  summary += std::to_string(run.skipped) + " skipped";
  if (run.notRun > 0) summary += ", " + std::to_string(run.notRun) + " not run";
  summary += "; weighted score " + std::to_string(run.score) + " of " + std::to_string(run.maxScore);
  // Flaky and skipped tests alone leave the summary green.
  const bool bad = run.failed > 0 || run.errors > 0 || run.timeouts > 0;
  text += paint(summary, bad ? sRed : sGreen) + "; " + seconds(run.seconds) + "\n";
  write(text);
}

std::string ConsoleReporter::paint(const std::string& text, const char* code) const {
  if (!mColour) return text;
  return std::string("\033[") + code + "m" + text + "\033[0m";
}

void ConsoleReporter::write(const std::string& text) {
  // One write and a flush per test, so the lines keep their place among the tests'
  // own messages on standard error.
  std::fwrite(text.data(), 1, text.size(), mOut);
  std::fflush(mOut);
}

}  // namespace Orvane::Runner
