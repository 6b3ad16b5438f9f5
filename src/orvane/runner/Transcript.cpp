/*
 * Follows one test attempt's scripts from sending to completion, writing log lines and filling
 * records in the shared Result as it goes. Construction installs the object as the transcript
 * sink; scriptSent() then opens an entry in mOpen under the script's token, and scriptFinished()
 * uses that entry to compute the elapsed time and complete the matching record. Whatever is still
 * open when end() runs is logged as pending. Instances must end in reverse order of construction,
 * since each puts back the sink it replaced.
 */
#include <orvane/runner/Transcript.h>

#include <orvane/invksvc/TOVScript.h>
#include <orvane/logs/Log.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/Utf8.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace Orvane::Runner {

namespace {

// Being the largest std::size_t, it sorts after every real index in end().
constexpr std::size_t sNotKept = static_cast<std::size_t>(-1);

std::string milliseconds(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

}  // namespace

TestTranscript::TestTranscript(Logs::Log& log, Result& result, int attempt, std::mutex* guard)
    : mLog(log),
      mResult(result),
      mAttempt(attempt),
      mGuard(guard),
      mPrevious(InvkSvc::setTranscriptSink(this)) {
  // Records already in the result use up the same budget: 3 MiB of them leave 1 MiB here.
  for (const ScriptRecord& record : result.scripts)
    mRecordBytes += record.script.size() + record.text.size();
}

TestTranscript::~TestTranscript() { end(); }

std::string TestTranscript::shown(const std::string& text) {
  if (text.size() <= SHOWN_BYTES) return Detail::escapeControls(text);
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  std::size_t cut = 0;
  // With 511 ASCII bytes and then a three-byte character, 511 + 3 exceeds 512, so the cut stays at
  // 511 and a 600-byte text reports 89 more bytes.
  while (cut < SHOWN_BYTES) {
    const std::size_t length = Detail::decodeUtf8(begin + cut, end).length;
    if (cut + length > SHOWN_BYTES) break;
    cut += length;
  }
  return Detail::escapeControls(std::string_view(text).substr(0, cut)) +
         Detail::moreBytes(text.size() - cut);
}

void TestTranscript::line(const std::string& text) { mLog.broadcast(Logs::DEBUG, text); }

std::size_t TestTranscript::keep(ScriptRecord record) {
  const std::size_t bytes = record.script.size() + record.text.size();
  const auto lock = lockResult();
  // After the first drop even a small script is refused, so the kept records have no gap before
  // the dropped ones.
  if (mResult.droppedScripts > 0 || mRecordBytes + bytes > RECORD_BYTES) {
    ++mResult.droppedScripts;
    return sNotKept;
  }
  mRecordBytes += bytes;
  mResult.scripts.push_back(std::move(record));
  return mResult.scripts.size() - 1;
}

void TestTranscript::scriptSent(const InvkSvc::TOVScript& script, bool sent) {
  if (mEnded) return;
  ScriptRecord record;
  record.token = script.token();
  record.script = script.script();
  record.attempt = mAttempt;
  // An unsent script never enters mOpen, so it gets no result or pending line.
  if (!sent) {
    record.outcome = ScriptRecord::NOT_SENT;
    line("tov " + script.token() + " not sent: " + shown(script.script()));
    keep(std::move(record));
    return;
  }
  line("tov " + script.token() + " sent: " + shown(script.script()));
  const std::size_t index = keep(std::move(record));
  // Scripts without a record are entered too, so that their results are still timed and logged.
  mOpen[script.token()] = Open{index, Clock::now()};
}

void TestTranscript::scriptFinished(const InvkSvc::TOVScript& script) {
  if (mEnded) return;
  // A script sent before this attempt began is none of its business.
  auto found = mOpen.find(script.token());
  if (found == mOpen.end()) return;
  const double ms =
      std::chrono::duration<double, std::milli>(Clock::now() - found->second.sent).count();
  line("tov " + script.token() + (script.failed() ? " error (" : " result (") + milliseconds(ms) +
       "): " + shown(script.result()));
  if (found->second.record != sNotKept) {
    const auto lock = lockResult();
    ScriptRecord& record = mResult.scripts[found->second.record];
    record.outcome = script.failed() ? ScriptRecord::ERROR : ScriptRecord::RESULT;
    record.text = script.result();
    record.milliseconds = ms;
    // The result text counts towards the budget that the next keep() checks.
    mRecordBytes += record.text.size();
  }
  mOpen.erase(found);
}

void TestTranscript::end() {
  if (mEnded) return;
  mEnded = true;
  InvkSvc::setTranscriptSink(mPrevious);
  const Clock::time_point now = Clock::now();
  // In the order sent, which the records keep; scripts without a record come last.
  std::vector<std::pair<std::size_t, std::string>> pending;
  for (const auto& entry : mOpen) pending.emplace_back(entry.second.record, entry.first);
  std::sort(pending.begin(), pending.end());
  for (const auto& entry : pending) {
    const Open& open = mOpen[entry.second];
    const double ms = std::chrono::duration<double, std::milli>(now - open.sent).count();
    line("tov " + entry.second + " pending at the end of the test (" + milliseconds(ms) + ")");
    if (open.record != sNotKept) {
      const auto lock = lockResult();
      // Only the time is filled in; the outcome stays as it was when the record was kept.
      mResult.scripts[open.record].milliseconds = ms;
    }
  }
  mOpen.clear();
}

}  // namespace Orvane::Runner
