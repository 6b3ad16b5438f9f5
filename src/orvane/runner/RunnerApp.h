#pragma once

#include <orvane/Export.h>
#include <orvane/app/App.h>
#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Result.h>
#include <orvane/tagspace/_Test.h>

#include <list>
#include <memory>
#include <string>
#include <utility>

namespace Orvane::Runner {

/// An application with the runner enabled and every operation that App leaves to the
/// application supplied: a version line, a usage text with the standard and the
/// runner's options, and the runner for --batch (the Qt window for --graphical, the
/// default, and the text-terminal controller for --nograph, as in every application).
/// Add the tests before main(), or in an override of registerTests():
///
///     Orvane::Runner::RunnerApp app(argc, argv, "hello", "1.0");
///     app.add(Case("hello", "numbers", "answer", [](Check& c) { ORVANE_EXPECT_EQ(c, 6 * 7, 42); }));
///     return app.main();
class ORVANE_API RunnerApp : public App {
 public:
  RunnerApp(int argc, char** argv, std::string name, std::string version);

  /// addTest, under a shorter name.
  void add(Tests::Case test) { addTest(std::move(test)); }
  void add(std::unique_ptr<Tests::_Test> test) { addTest(std::move(test)); }

  /// The runner calls neither: it runs and reports the tests itself.
  void runTests(std::list<std::string>& tags) override;
  void reportResults(std::list<std::string>& tags) override;

 protected:
  /// "NAME VERSION (Orvane X.Y.Z)" on standard output.
  int showVersion() override;
  /// usage() on standard output.
  int showHelp() override;
  /// Nothing here: tests added before main() are registered already.
  void registerTests() override;
  void unregisterTests() override;
  void createGraphicalAppCtrl() override;
  void createNographAppCtrl() override;
  void createBatchAppCtrl() override;

  /// The usage line, the standard options, the runner's options and the exit statuses.
  std::string usage() const;
  const std::string& name() const { return mName; }

 private:
  std::string mName;
  std::string mVersion;
};

}  // namespace Orvane::Runner
