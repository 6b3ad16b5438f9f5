#include <orvane/app/Curses.h>

#include <orvane/app/App.h>


namespace Orvane::AppCtrl {

int Curses::exec() {
  App* app = App::getInstance();
  // An application on the runner gets the text-terminal runner.
  if (app->runnerEnabled()) return app->runTextRunner();
  // The filter stays for the rest of the run, so later messages at or above the
  // threshold keep reaching standard error.
  app->attachStderrFilter(app->msgThreshold());
  app->log() << Logs::ERROR << "The curses-based application is not yet implemented." << ends;
  return 0;
}

}  // namespace Orvane::AppCtrl
