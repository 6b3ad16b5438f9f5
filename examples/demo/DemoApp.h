#pragma once

#include <orvane/runner/RunnerApp.h>

namespace Demo {

/// The example test application: a few families of small tests, the shortcuts
/// "smoke" (the tests that pass) and "all" (everything), run by the framework's
/// runner with --batch.
class DemoApp : public Orvane::Runner::RunnerApp {
 public:
  DemoApp(int argc, char** argv);

 protected:
  int showHelp() override;
  void registerTests() override;
};

}  // namespace Demo
