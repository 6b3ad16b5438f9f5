#include <orvane/app/Batch.h>

#include <orvane/app/App.h>
#include <orvane/tagspace/UnknownNodeException.h>

#include <cstdio>
#include <list>
#include <string>

namespace Orvane::AppCtrl {

int Batch::exec() {
  App* app = App::getInstance();
  std::list<std::string> tags;
  try {
    tags = app->getSelectedTestTags();
  } catch (TagSpace::UnknownNodeException& e) {
    if (e.getTag() != "[selection]") app->log().broadcast(Logs::ERROR, e.what());
    return 1;
  }
  app->runTests(tags);
  app->reportResults(tags);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return 0;
}

}  // namespace Orvane::AppCtrl
