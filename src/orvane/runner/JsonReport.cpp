/*
 * Writes a run as a stream of events, one JSON object per line: a run_start, a test_start and a
 * test_end for the tests, and a run_end. Each reporter callback builds its object in one shared
 * line buffer, from begin() through the append helpers to send(), which closes the object and
 * writes it. Without an open file the callbacks do nothing. The first event of a run empties the
 * file, and after a failed write further lines are dropped until another run starts.
 */
#include <orvane/runner/JsonReport.h>

#include <orvane/runner/detail/JsonText.h>
#include <orvane/runner/detail/ReportFile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <vector>

namespace Orvane::Runner {

namespace {

using Detail::appendJsonString;
using Detail::appendSigned;
using Detail::appendUnsigned;

// Starts with a comma, so the object must already hold a member, as it does after begin(). The key
// is written without escaping and must be plain text.
void appendKey(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void appendStringArray(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonString(out, items[i]);
  }
  out += ']';
}

// The fields that test_start and test_end share.
void appendTest(std::string& out, const Result& r, int index, int total) {
  appendKey(out, "index");
  appendSigned(out, index);
  appendKey(out, "total");
  appendSigned(out, total);
  appendKey(out, "tag");
  appendJsonString(out, r.tag);
  appendKey(out, "family");
  appendJsonString(out, r.family);
  appendKey(out, "group");
  appendJsonString(out, r.group);
  appendKey(out, "weight");
  appendSigned(out, r.weight);
  appendKey(out, "shortcuts");
  appendStringArray(out, r.shortcuts);
  // The pass of a repeated run, from the second on: a test's events of one pass and the
  // next are otherwise alike.
  if (r.repetition > 1) {
    appendKey(out, "repetition");
    appendSigned(out, r.repetition);
  }
}

}  // namespace

struct JsonReport::State {
  std::string path;
  Quen::Fd fd;
  bool created = false;  ///< open() made the file
  bool canSignal = true;  ///< see Detail::openReport
  // Set by start() and cleared at the end of runEnded(). An event that finds it false starts the
  // report itself.
  bool started = false;
  // Set when a write fails; send() then writes nothing more until start() clears it.
  bool broken = false;
  std::string line;  ///< reused for every line: no allocation per test once warm

  // Leaves the object open: fields are appended next, and send() adds the closing brace.
  void begin(const char* event) {
    line.assign("{\"event\":\"");
    line += event;
    line += '"';
  }

  void send() {
    line += "}\n";
    if (broken) return;
    std::size_t written = 0;
    if (Detail::writeAll(fd.get(), line, &written, canSignal)) return;
    // Saved at once, since the calls below may change errno before the message is built.
    const int reason = errno;
    broken = true;
    // Takes back the part of the line that did get written, so that the report does not end in
    // half an object. If 120 bytes of a 200-byte line went out, written is 120.
    Detail::dropPartialAppend(fd.get(), written);
    Detail::noteOnStderr("[ERROR] the JSON report " + Detail::quoted(path) + " stops here: " +
                         std::strerror(reason));
  }

  // The old content goes here and not in open(), so a report that is opened but never started
  // keeps it. Clearing broken gives a new run a fresh try after an earlier failure.
  void start(const RunSummary& run) {
    Detail::truncateReport(fd.get());
    started = true;
    broken = false;
    begin("run_start");
    appendKey(line, "selected");
    appendStringArray(line, run.selectedTags);
    appendKey(line, "tests");
    appendStringArray(line, run.testTags);
    send();
  }
};

JsonReport::JsonReport(std::string path) : mState(std::make_unique<State>()) {
  mState->path = std::move(path);
}

JsonReport::~JsonReport() = default;

bool JsonReport::intact() const { return !mState->broken; }

bool JsonReport::open(std::string& error) {
  // O_APPEND: after the truncation at the start of a run every line lands at the end,
  // also when another process appends to the same file.
  return Detail::openReport(mState->path, O_WRONLY | O_CREAT | O_APPEND, false, "JSON report",
                            mState->fd, error, &mState->created, &mState->canSignal);
}

void JsonReport::abandon() { Detail::abandonReport(mState->path, mState->fd, mState->created); }

void JsonReport::runStarted(const RunSummary& run) {
  if (mState->fd) mState->start(run);
}

void JsonReport::testStarted(const Result& test, int index, int total) {
  State& s = *mState;
  if (!s.fd) return;
  // A test event without a runStarted() before it still gets a run_start line first, filled from a
  // default summary.
  if (!s.started) s.start(RunSummary());
  s.begin("test_start");
  appendTest(s.line, test, index, total);
  s.send();
}

void JsonReport::testEnded(const Result& r, int index, int total) {
  State& s = *mState;
  if (!s.fd) return;
  if (!s.started) s.start(RunSummary());
  std::string& out = s.line;
  s.begin("test_end");
  appendTest(out, r, index, total);
  appendKey(out, "status");
  appendJsonString(out, statusName(r.status));
  appendKey(out, "seconds");
  Detail::appendSeconds(out, r.seconds, 6);
  appendKey(out, "message");
  appendJsonString(out, r.message);
  appendKey(out, "error_type");
  // No error kind is written as null, while an empty message stays an empty string.
  if (r.errorKind.empty())
    out += "null";
  else
    appendJsonString(out, r.errorKind);
  appendKey(out, "attempts");
  appendSigned(out, r.attempts);
  appendKey(out, "log");
  out += '[';
  for (std::size_t i = 0; i < r.log.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"type\":";
    // A log type with a label is written as a string, another one as its bare number, so a reader
    // has to accept both.
    if (const char* label = Detail::logTypeLabel(r.log[i].type)) {
      out += '"';
      out += label;
      out += '"';
    } else {
      appendSigned(out, r.log[i].type);
    }
    out += ",\"text\":";
    appendJsonString(out, r.log[i].text);
    out += '}';
  }
  out += ']';
  appendKey(out, "dropped_log_bytes");
  appendUnsigned(out, r.droppedLogBytes);
  s.send();
}

void JsonReport::runEnded(const RunSummary& run) {
  State& s = *mState;
  if (!s.fd) return;
  // Here the real summary is at hand, so a late run_start carries its tags.
  if (!s.started) s.start(run);
  std::string& out = s.line;
  s.begin("run_end");
  appendKey(out, "counts");
  const std::pair<const char*, int> counts[] = {
      {"passed", run.passed},   {"failed", run.failed},   {"errors", run.errors},
      {"skipped", run.skipped}, {"timeouts", run.timeouts}, {"not_run", run.notRun},
      {"flaky", run.flaky}};
  out += '{';
  // The bound follows the array, so a new count needs only its entry above.
  for (std::size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += counts[i].first;
    out += "\":";
    appendSigned(out, counts[i].second);
  }
  out += '}';
  appendKey(out, "score");
  appendSigned(out, run.score);
  appendKey(out, "max_score");
  appendSigned(out, run.maxScore);
  appendKey(out, "seconds");
  Detail::appendSeconds(out, run.seconds, 6);
  appendKey(out, "stop_reason");
  if (run.stopReason.empty())
    out += "null";
  else
    appendJsonString(out, run.stopReason);
  // Left out for a single pass, as the repetition field is in appendTest().
  if (run.repetitions > 1) {
    appendKey(out, "repetitions");
    appendSigned(out, run.repetitions);
  }
  s.send();
  // The file stays open for another run, but the next event empties it through start(), so run_end
  // has to be the last event of its run.
  s.started = false;
}

}  // namespace Orvane::Runner
