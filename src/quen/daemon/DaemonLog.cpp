/*
 * Limits and writes the log lines, with one map entry per kind holding its interval's start and
 * counts. An interval is closed either by the next line of that kind or by a flush; both write the
 * summary first and then erase the entry, so the kind's next line starts a new interval.
 */
#include "DaemonLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace Quen {

namespace {

void writeLine(const char* text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local;
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s quend[%d]: %s\n", stamp, static_cast<int>(::getpid()), text);
  std::fflush(stderr);
}

}  // namespace

void DaemonLog::line(const char* kind, const char* format, ...) {
  const Clock::time_point now = Clock::now();
  auto found = mKinds.find(kind);
  if (found != mKinds.end() && now - found->second.start >= INTERVAL) {
    summarise(found->first, found->second);
    mKinds.erase(found);
    found = mKinds.end();
  }
  if (found == mKinds.end()) found = mKinds.emplace(kind, Kind{now, 0, 0}).first;
  Kind& state = found->second;
  // With BURST at 10, 25 lines in one interval leave 10 written and 15 counted for the summary.
  if (state.written >= BURST) {
    ++state.suppressed;
    return;
  }
  ++state.written;
  // Longer text is cut to 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  writeLine(text);
}

void DaemonLog::flush(Clock::time_point now, bool all) {
  for (auto it = mKinds.begin(); it != mKinds.end();) {
    // Intervals that suppressed nothing are erased here too, without a summary.
    if (all || now - it->second.start >= INTERVAL) {
      summarise(it->first, it->second);
      it = mKinds.erase(it);
    } else {
      ++it;
    }
  }
}

DaemonLog::Clock::time_point DaemonLog::nextSummary() const {
  Clock::time_point next = Clock::time_point::max();
  // A kind with nothing suppressed has no summary to wait for, so it sets no due time.
  for (const auto& entry : mKinds)
    if (entry.second.suppressed > 0 && entry.second.start + INTERVAL < next)
      next = entry.second.start + INTERVAL;
  return next;
}

void DaemonLog::summarise(const std::string& kind, const Kind& state) {
  if (state.suppressed == 0) return;
  char text[256];
  std::snprintf(text, sizeof text, "... %lu more \"%s\" lines suppressed", state.suppressed,
                kind.c_str());
  writeLine(text);
}

}  // namespace Quen
