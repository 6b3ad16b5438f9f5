#pragma once

#include <orvane/app/App.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/StderrListener.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Demo {

/// The example test application: a few families of small tests, the shortcuts
/// "smoke" (the tests that pass) and "all" (everything), and a batch run that prints
/// a progress line per test and a summary table on standard output.
class DemoApp : public Orvane::App {
 public:
  enum class Outcome { PASSED, FAILED, SKIPPED, MISSING };

  struct Result {
    std::string tag;
    std::string group;
    std::string family;
    int weight;
    Outcome outcome;
  };

  DemoApp(int argc, char** argv);
  ~DemoApp() override;

  /// Starts the framework, then shows the application log's messages at the chosen
  /// threshold in the modes that attach no listener of their own.
  bool startup() override;

  void runTests(std::list<std::string>& tags) override;
  void reportResults(std::list<std::string>& tags) override;

  /// The outcome of the latest run, in the order the tests ran.
  const std::vector<Result>& results() const { return mResults; }
  /// True when a test of the latest run failed or could not be found.
  bool anyFailed() const;

 protected:
  int showVersion() override;
  int showHelp() override;
  void registerTests() override;
  void unregisterTests() override;
  void createGraphicalAppCtrl() override;
  void createNographAppCtrl() override;
  void createBatchAppCtrl() override;

 private:
  Orvane::Tests::_Test* findTest(const std::string& tag) const;
  void addTest(std::unique_ptr<Orvane::Tests::_Test> test, bool smoke);

  std::vector<std::unique_ptr<Orvane::Tests::_Test>> mTests;
  std::list<std::string> mSmoke;
  bool mRegistered = false;
  std::vector<Result> mResults;
  Orvane::Logs::StderrListener mStderr;
  std::unique_ptr<Orvane::Logs::Filter> mLogFilter;
};

}  // namespace Demo
