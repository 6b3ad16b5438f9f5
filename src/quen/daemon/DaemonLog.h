#pragma once

#include <chrono>
#include <map>
#include <string>

namespace Quen {

/// The daemon's log on standard error (its log file once detached), one line
/// "<time> quend[<pid>]: <text>" each. Lines come in kinds, and of each kind at most BURST
/// lines are written per INTERVAL, which starts with the kind's first line. Further lines
/// are only counted, and once the interval is over (or at flush(all)) one line says how
/// many there were, so that a client flooding one kind costs a few lines per interval
/// rather than the small tmpfs that usually holds the log.
class DaemonLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int BURST = 10;
  static constexpr std::chrono::seconds INTERVAL{10};

  /// Writes one line of `kind`, a short fixed name that summaries repeat, unless the
  /// kind has used up its lines for the interval.
  void line(const char* kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

  /// Writes the summaries of the intervals that are over at `now`; with `all`, of every
  /// interval, as the daemon ends.
  void flush(Clock::time_point now, bool all);

  /// When the next summary is due; Clock::time_point::max() when none is pending.
  Clock::time_point nextSummary() const;

 private:
  struct Kind {
    Clock::time_point start;
    int written = 0;
    unsigned long suppressed = 0;
  };

  void summarise(const std::string& kind, const Kind& state);

  std::map<std::string, Kind> mKinds;
};

}  // namespace Quen
