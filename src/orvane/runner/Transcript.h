#pragma once

#include <orvane/Export.h>
#include <orvane/invksvc/Transcript.h>
#include <orvane/runner/Result.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Orvane::Logs {
class Log;
}

namespace Orvane::Runner {

/// The runner's record of one attempt of a test's exchange with the design
/// environment. While it lives it is the installed transcript sink: each TOV script
/// that the test sends becomes DEBUG lines on the test's log, which the runner
/// captures for the reports,
///     tov 0003 sent: return sum(2, 3);
///     tov 0003 result (1.2 ms): 5
///     tov 0003 error (0.4 ms): division by zero
/// and a ScriptRecord in the result, which keeps the whole script for a replay.
/// end() notes the scripts still pending and puts back the sink it replaced.
class ORVANE_API TestTranscript : public InvkSvc::TranscriptSink {
 public:
  /// Bytes of a script or a result that one log line shows.
  static constexpr std::size_t SHOWN_BYTES = 512;
  /// Bytes of scripts and texts that the records of one result may hold together;
  /// the scripts past them are logged and counted, not kept.
  static constexpr std::size_t RECORD_BYTES = 4u << 20;

  /// `guard`, when given, is held while the transcript changes `result`, for a reader
  /// on another thread.
  TestTranscript(Logs::Log& log, Result& result, int attempt, std::mutex* guard = nullptr);
  TestTranscript(const TestTranscript&) = delete;
  TestTranscript& operator=(const TestTranscript&) = delete;
  ~TestTranscript() override;

  void scriptSent(const InvkSvc::TOVScript& script, bool sent) override;
  void scriptFinished(const InvkSvc::TOVScript& script) override;
  /// Logs "tov TOKEN pending at the end of the test (N ms)" for every script still
  /// pending, closes their records and uninstalls the transcript. Only the first call
  /// does anything.
  void end();

  /// `text` as a transcript line shows it: control characters escaped, at most
  /// SHOWN_BYTES of it (never a UTF-8 sequence cut in two), then "… N more bytes".
  static std::string shown(const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;
  struct Open {
    std::size_t record;  // index into the result's scripts, or npos when not kept
    Clock::time_point sent;
  };

  void line(const std::string& text);
  std::size_t keep(ScriptRecord record);

  // Holds the guard, if any, for one change of the result.
  std::unique_lock<std::mutex> lockResult() const {
    return mGuard != nullptr ? std::unique_lock<std::mutex>(*mGuard) : std::unique_lock<std::mutex>();
  }

  Logs::Log& mLog;
  Result& mResult;
  int mAttempt;
  std::mutex* mGuard;
  std::size_t mRecordBytes = 0;
  // The pending scripts by token: one token is pending at most once at a time.
  std::unordered_map<std::string, Open> mOpen;
  InvkSvc::TranscriptSink* mPrevious;
  bool mEnded = false;
};

}  // namespace Orvane::Runner
