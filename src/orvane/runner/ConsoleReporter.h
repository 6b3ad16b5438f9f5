#pragma once

#include <orvane/Export.h>
#include <orvane/runner/Result.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::Runner {

/// The runner's console: one line per test as it ends,
///
///     [3/9] divide-rounding  FAILED   0.01 s
///         DemoApp.cpp:52: 7 / 2 == 3.5: 3 != 3.5
///
/// with its message indented under it, and a closing summary with the counts and the
/// weighted score; optionally the slowest tests. Tags and messages are shown with
/// their control characters escaped.
class ORVANE_API ConsoleReporter : public Reporter {
 public:
  /// Writes to `out` (not owned), in colour when `colour` is true; lists the
  /// `durations` slowest tests at the end when it is above 0.
  ConsoleReporter(std::FILE* out, bool colour, int durations = 0);

  /// Whether output to a stream should be coloured: never with NO_COLOR set (to
  /// anything but the empty string) or TERM=dumb, always with CLICOLOR_FORCE set
  /// to anything but "" or "0", otherwise only on a terminal.
  static bool colourWanted(bool terminal, const char* noColor, const char* cliColorForce,
                           const char* term);
  /// colourWanted for `out` and the process's environment.
  static bool colourWanted(std::FILE* out);

  bool open(std::string& error) override;
  void runStarted(const RunSummary& run) override;
  void testStarted(const Result& test, int index, int total) override;
  void testEnded(const Result& result, int index, int total) override;
  void runEnded(const RunSummary& run) override;

 private:
  std::string paint(const std::string& text, const char* code) const;
  void write(const std::string& text);

  std::FILE* mOut;
  bool mColour;
  int mDurations;
  std::size_t mTagWidth = 0;
  int mPassesAnnounced = 1;
  std::vector<std::pair<double, std::string>> mTimes;
};

}  // namespace Orvane::Runner
