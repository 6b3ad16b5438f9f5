// The members of App that start the interactive runners. The graphical and text-terminal
// controllers call them for an application on the runner; they live here, with the
// runner, so that the controllers' folder depends on nothing of it.
#include <orvane/app/App.h>

#include <orvane/app/detail/QtModule.h>
#include <orvane/modules/CursesModule.h>
#include <orvane/modules/QtModule.h>
#include <orvane/runner/Interactive.h>
#include <orvane/runner/Runner.h>
#include <orvane/runner/detail/ShownLog.h>
#include <orvane/utils/detail/LibraryDirectory.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace Orvane {

namespace {

// True when standard input and output are a terminal that curses can be asked to
// drive; otherwise false with a one-line reason. Decided here, without curses, so that
// a run that cannot have the text runner never loads its module.
bool terminalUsable(std::string& reason) {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    reason = "The text-terminal interface needs a terminal: standard input and output must be one "
             "(use --batch to run without one).";
    return false;
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    reason = std::string("The text-terminal interface cannot drive the terminal TERM=") +
             (term != nullptr && *term != '\0' ? "dumb" : "(unset)") +
             ": it needs one that can move the cursor (use --batch to run without one).";
    return false;
  }
  return true;
}

}  // namespace

int App::runRunnerWindow() {
  std::unique_ptr<Runner::Session> session;
  {
    Runner::Detail::ShownLog shown(mLog, mMsgThreshold);
    session = AppCtrl::Runner::openSession(true);
  }
  if (!session) return 1;
  const Modules::QtModuleTable* table =
      AppCtrl::Detail::loadQtModule(Utils::Detail::libraryDirectory());
  if (table == nullptr) return 1;
  return table->runSession(mArgv.argc(), mArgv.argv(), session.get());
}

int App::runTextRunner() {
  std::optional<Runner::Detail::ShownLog> shown;
  shown.emplace(mLog, mMsgThreshold);
  std::string reason;
  if (!terminalUsable(reason)) {
    mLog.broadcast(Logs::ERROR, reason);
    return 1;
  }
  // Before the session: a runner that cannot be shown needs none.
  const Modules::CursesModuleTable* table =
      Modules::loadCursesModule(Utils::Detail::libraryDirectory());
  if (table == nullptr) return 1;
  std::unique_ptr<Runner::Session> session = AppCtrl::Runner::openSession(false);
  if (!session) return 1;
  std::string title = mArgv.argc() > 0 && mArgv.argv()[0] != nullptr ? mArgv.argv()[0] : "";
  const std::string::size_type slash = title.rfind('/');
  if (slash != std::string::npos) title.erase(0, slash + 1);
  // The screen is the terminal's: nothing of the log reaches standard error while it
  // is up.
  shown.reset();
  return table->runTerminal(session.get(), title.c_str());
}

}  // namespace Orvane
