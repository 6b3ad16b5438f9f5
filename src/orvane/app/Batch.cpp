#include <orvane/app/Batch.h>

#include <orvane/app/App.h>
#include <orvane/app/detail/OwnMessage.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <orvane/utils/StringUtils.h>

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
    // The message is built from the tag itself: what() would end at a NUL byte in it.
    if (e.getTag() != "[selection]")
      Detail::reportOwnMessage(app->log(), app->msgThreshold(), Logs::ERROR,
                               "Unknown tag: " + Utils::escapeControls(e.getTag()));
    return 1;
  }
  app->runTests(tags);
  app->reportResults(tags);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return 0;
}

}  // namespace Orvane::AppCtrl
