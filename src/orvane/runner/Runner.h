#pragma once

#include <orvane/Export.h>
#include <orvane/app/Controller.h>

#include <cstdio>
#include <memory>
#include <string>

namespace Orvane::Runner {
class Session;
}

namespace Orvane::AppCtrl {

/// The opt-in runner as a controller: what an application's createBatchAppCtrl creates
/// once it has called App::enableRunner(). It expands the selection (or the tests to
/// resume), runs every test through Runner::Engine with the console and the report
/// files the command line asks for, and turns the outcome into the exit status:
/// 0 all passed (skips allowed), 1 an unknown tag, a report that cannot be opened or
/// a run that cannot be resumed, 2 a test failed, 3 an error and no failure, 4 nothing
/// selected. Exclusion (--exclude-tag) and the shard's cut (--shard-count, or the CI's
/// variables) apply to the expanded selection; --list-tests prints it instead of
/// running it. While it runs, the application's bus status says how far it got.
class ORVANE_API Runner : public Controller {
 public:
  /// The console goes to `console` (not owned), standard output by default.
  explicit Runner(std::FILE* console = stdout);
  int exec() override;

  /// The application's tests for an interactive runner (the window, the text
  /// terminal): the tag space, the selection (or the tests to resume) checked, the
  /// runner's options, the report files and the application's reporters, all opened;
  /// no console. `echo` shows the tests' messages on standard error as they run. Null,
  /// after one ERROR message on the application log, for an unknown tag, a run that
  /// cannot be resumed or a report that cannot be opened.
  static std::unique_ptr<Orvane::Runner::Session> openSession(bool echo);

 private:
  std::FILE* mConsole;
};

}  // namespace Orvane::AppCtrl

namespace Orvane::Runner {

/// The help lines of the runner's options and the exit-status table, for an
/// application's showHelp().
ORVANE_API std::string optionsHelp();

}  // namespace Orvane::Runner
