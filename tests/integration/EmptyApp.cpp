// The smallest application: no tests, no shortcuts. Its controllers are the
// framework's own.
#include <orvane/app/Batch.h>
#include <orvane/app/Curses.h>
#include <orvane/app/Qt.h>

#include "doubles/MinimalApp.h"

#include <cstdio>

namespace {

class EmptyApp : public Orvane::TestSupport::MinimalApp {
 public:
  using MinimalApp::MinimalApp;
  void runTests(std::list<std::string>& tags) override {
    // The hooks print to standard output, which keeps standard error free for the exact
    // comparisons in ExactStderrTest.
    std::printf("runTests %zu\n", tags.size());
  }
  void reportResults(std::list<std::string>& tags) override {
    std::printf("reportResults %zu\n", tags.size());
  }

 protected:
  int showVersion() override {
    std::printf("empty 0\n");
    return 0;
  }
  // The status 3 differs from the usual 0 and 1, so the HelpStatusIsTheApplications row can tell
  // that the value returned here becomes the exit status of the process.
  int showHelp() override {
    std::printf("usage: empty\n");
    return 3;
  }
  void createGraphicalAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Qt; }
  void createNographAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Curses; }
  void createBatchAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
};

}  // namespace

int main(int argc, char** argv) {
  EmptyApp app(argc, argv);
  return app.main();
}
