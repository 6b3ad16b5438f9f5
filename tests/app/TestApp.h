#pragma once

#include <orvane/app/App.h>
#include <orvane/app/Controller.h>
#include <orvane/commandline/Option.h>
#include <orvane/commandline/Processor.h>
#include <orvane/tagspace/_Test.h>

#include "doubles/ArgvBuilder.h"
#include "doubles/FixedTagTest.h"
#include "doubles/MinimalApp.h"

#include <list>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// A controller that records that it ran and returns a chosen status.
class StubController : public AppCtrl::Controller {
 public:
  StubController(std::vector<std::string>* calls, std::string name, int status)
      : mCalls(calls), mName(std::move(name)), mStatus(status) {}
  int exec() override {
    mCalls->push_back(mName + ".exec");
    return mStatus;
  }

 private:
  std::vector<std::string>* mCalls;
  std::string mName;
  int mStatus;
};

/// An application whose operations record their calls in `calls`, and whose internals
/// the tests may read and set. The bus is used only when `useBus` is true; otherwise
/// initQuen and deinitQuen succeed without it.
class TestApp : public MinimalApp {
 public:
  /// Run as "prog" with no further arguments.
  TestApp() : MinimalApp("prog") {}
  TestApp(int argc, char** argv) : MinimalApp(argc, argv) {}

  using App::defineCommandLineOptions;
  using App::mExecMode;
  using App::mQuenId;
  using App::mSpace;
  using App::mUIMode;
  using App::processCommandLine;

  int showVersion() override { return record("showVersion", 11); }
  int showHelp() override { return record("showHelp", 12); }
  int showTests() override {
    return listingResult < 0 ? App::showTests() : record("showTests", listingResult);
  }
  int runSelfCheck() override {
    return realSelfCheck ? App::runSelfCheck() : record("runSelfCheck", 14);
  }
  int execStandard() override {
    return standardResult < 0 ? App::execStandard() : record("execStandard", standardResult);
  }
  void runTests(std::list<std::string>& tags) override {
    calls.push_back("runTests");
    ranTags = tags;
  }
  void reportResults(std::list<std::string>& tags) override {
    calls.push_back("reportResults");
    reportedTags = tags;
  }
  void registerTests() override {
    calls.push_back("registerTests");
    MinimalApp::registerTests();
  }
  void unregisterTests() override { calls.push_back("unregisterTests"); }
  void registerTestFiles(const std::string& path, std::list<Tests::_Test*>* list) override {
    calls.push_back("registerTestFiles " + path);
    fileLists.push_back(list);
  }
  void createGraphicalAppCtrl() override { mAppCtrl = new StubController(&calls, "graphical", 21); }
  void createNographAppCtrl() override { mAppCtrl = new StubController(&calls, "nograph", 22); }
  void createBatchAppCtrl() override { mAppCtrl = new StubController(&calls, "batch", 23); }
  bool initQuen() override {
    calls.push_back("initQuen");
    return useBus ? App::initQuen() : initResult;
  }
  bool deinitQuen() override {
    calls.push_back("deinitQuen");
    return useBus ? App::deinitQuen() : deinitResult;
  }

  /// Lets a test install a controller of its own before execStandard runs it.
  void setController(AppCtrl::Controller* controller) { mAppCtrl = controller; }

  std::vector<std::string> calls;
  std::list<std::string> ranTags, reportedTags;
  std::vector<std::list<Tests::_Test*>*> fileLists;
  bool useBus = false;
  bool initResult = true;
  bool deinitResult = true;
  int standardResult = -1;  // negative: the framework's execStandard
  int listingResult = -1;   // negative: the framework's showTests
  bool realSelfCheck = false;

 private:
  int record(const char* name, int result) {
    calls.push_back(name);
    return result;
  }
};

}  // namespace Orvane::TestSupport
