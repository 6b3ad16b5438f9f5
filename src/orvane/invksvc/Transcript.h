#pragma once

#include <orvane/Export.h>

namespace Orvane::InvkSvc {

class TOVScript;

/// Hears of every TOV script that is sent and of every one that finishes, while it is
/// installed. The opt-in runner installs one for the duration of each test, to keep
/// the test's exchange with the design environment in its log; with none installed
/// (the default) scripts run exactly as they would anyway. The calls come on the thread
/// that runs the scripts, from inside TOVScript::eval() and from wherever the script
/// finishes (a completion, the design environment's exit, a bus that fails a wait).
class ORVANE_API TranscriptSink {
 public:
  virtual ~TranscriptSink();
  /// `script` was handed to the design environment, or, when `sent` is false, could
  /// not be (no completion follows then).
  virtual void scriptSent(const TOVScript& script, bool sent) = 0;
  /// `script` has finished: its result() and failed() hold the outcome.
  virtual void scriptFinished(const TOVScript& script) = 0;
};

/// Installs `sink`, or none when null, and returns the sink it replaces. The sink is
/// not owned and must stay alive until it is replaced.
ORVANE_API TranscriptSink* setTranscriptSink(TranscriptSink* sink);
/// The installed sink, or null.
ORVANE_API TranscriptSink* transcriptSink();

}  // namespace Orvane::InvkSvc
