#pragma once

#include <orvane/app/App.h>

#include "doubles/ArgvBuilder.h"

#include <list>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

namespace Detail {
// The argument vector of an application that was given only a program name. It is a
// base of its own so that it exists before App, which borrows it, is constructed.
struct OwnedArguments {
  explicit OwnedArguments(std::initializer_list<const char*> words) : mOwnedArgs(words) {}
  ArgvBuilder mOwnedArgs;
};
}  // namespace Detail

/// The smallest application: every operation that App leaves to its subclasses does
/// nothing (the version and help report 0, no controller is created), so the framework
/// runs as it is. Derive from it for the behaviour a test needs; `tests` is registered
/// by registerTests and removed by unregisterTests.
class MinimalApp : private Detail::OwnedArguments, public App {
 public:
  /// An application run as `programName` with no further arguments.
  explicit MinimalApp(const char* programName = "orvane-test-app");
  /// Borrows `argv`, which must outlive the application.
  MinimalApp(int argc, char** argv);

  void runTests(std::list<std::string>&) override {}
  void reportResults(std::list<std::string>&) override {}

  /// Added to the tag space, in order, when the framework registers the tests; the
  /// caller keeps them alive.
  std::vector<Tests::_Test*> tests;

 protected:
  int showVersion() override { return 0; }
  int showHelp() override { return 0; }
  void registerTests() override;
  void unregisterTests() override;
  void createGraphicalAppCtrl() override {}
  void createNographAppCtrl() override {}
  void createBatchAppCtrl() override {}
};

}  // namespace Orvane::TestSupport
