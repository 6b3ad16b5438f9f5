#include "DemoApp.h"

#include "DemoBatch.h"
#include "DemoTest.h"
#include "PerlGreetingTest.h"
#include "TovTest.h"

#include <orvane/Config.h>
#include <orvane/app/Curses.h>
#include <orvane/app/Qt.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/StderrListener.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Demo {

namespace {

const char* outcomeText(DemoApp::Outcome outcome) {
  switch (outcome) {
    case DemoApp::Outcome::PASSED:
      return "passed";
    case DemoApp::Outcome::FAILED:
      return "FAILED";
    case DemoApp::Outcome::SKIPPED:
      return "skipped (prerequisites not met)";
    case DemoApp::Outcome::MISSING:
      return "FAILED (no such test object)";
  }
  return "?";
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The sample tests. Each body returns whether it passed and explains a failure on
// the test's own log, which the runner shows on standard error.
std::unique_ptr<DemoTest> addSmall() {
  return std::make_unique<DemoTest>("add-small", "addition", "arithmetic", 1, [](DemoTest& t) {
    const int sum = 2 + 3;
    t.debug("2 + 3 = " + std::to_string(sum));
    return sum == 5;
  });
}

std::unique_ptr<DemoTest> addLarge() {
  return std::make_unique<DemoTest>("add-large", "addition", "arithmetic", 2, [](DemoTest& t) {
    int wrapped = 0;
    const bool overflow = __builtin_add_overflow(INT_MAX, 1, &wrapped);
    const std::int64_t wide = (std::int64_t{1} << 40) + (std::int64_t{1} << 40);
    if (!overflow) t.error("INT_MAX + 1 was not reported as an overflow");
    if (wide != (std::int64_t{1} << 41)) t.error("2^40 + 2^40 is not 2^41 in 64 bits");
    return overflow && wide == (std::int64_t{1} << 41);
  });
}

std::unique_ptr<DemoTest> divideExact() {
  return std::make_unique<DemoTest>("divide-exact", "division", "arithmetic", 1,
                                    [](DemoTest&) { return 84 / 2 == 42 && 84 % 2 == 0; });
}

// Fails on purpose: it expects integer division to keep the fraction.
std::unique_ptr<DemoTest> divideRounding() {
  return std::make_unique<DemoTest>(
      "divide-rounding", "division", "arithmetic", 2, [](DemoTest& t) {
        const int numerator = 7;
        const int denominator = 2;
        const double expected = 3.5;
        const double got = numerator / denominator;
        if (got == expected) return true;
        t.error("divide-rounding: expected 7 / 2 to be 3.5, integer division gives " +
                std::to_string(numerator / denominator));
        return false;
      });
}

std::unique_ptr<DemoTest> reverse() {
  return std::make_unique<DemoTest>("reverse", "strings", "text", 1, [](DemoTest&) {
    std::string word = "orvane";
    std::reverse(word.begin(), word.end());
    return word == "enavro";
  });
}

std::unique_ptr<DemoTest> upper() {
  return std::make_unique<DemoTest>("upper", "strings", "text", 1, [](DemoTest&) {
    std::string word = "smoke";
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word == "SMOKE";
  });
}

// Needs an echo service named by DEMO_ECHO_SERVER (host:port); without one it cannot
// run here, which the runner reports as skipped rather than failed.
std::unique_ptr<DemoTest> remoteEcho() {
  return std::make_unique<DemoTest>(
      "remote-echo", "network", "services", 3,
      [](DemoTest& t) {
        const std::string server = std::getenv("DEMO_ECHO_SERVER");
        const bool wellFormed = server.find(':') != std::string::npos;
        if (!wellFormed) t.error("remote-echo: DEMO_ECHO_SERVER is not host:port: " + server);
        return wellFormed;
      },
      [] {
        const char* server = std::getenv("DEMO_ECHO_SERVER");
        return server != nullptr && *server != '\0';
      });
}

}  // namespace

// The tests are registered before the command line is applied, so that a selection
// keeps the order of the command line: a tag selected before its test exists would
// move to the end of the selection when the test arrives.
DemoApp::DemoApp(int argc, char** argv) : Orvane::App(argc, argv) { registerTests(); }

DemoApp::~DemoApp() {
  if (mLogFilter) mLog.removeListener(mLogFilter.get());
}

bool DemoApp::startup() {
  if (!Orvane::App::startup()) return false;
  // The framework leaves the application log without listeners after start-up. Show
  // its messages at the chosen threshold in the modes that attach nothing themselves
  // (the text-terminal controller and the self-check attach their own).
  if (mExecMode == Orvane::STANDARD && mUIMode != Orvane::NOGRAPH) {
    mLogFilter = std::make_unique<Orvane::Logs::Filter>(&mStderr, msgThreshold());
    mLog.addListener(mLogFilter.get());
  }
  return true;
}

void DemoApp::addTest(std::unique_ptr<Orvane::Tests::_Test> test, bool smoke) {
  mSpace.addTest(test.get());
  if (smoke) mSmoke.push_back(test->tag());
  mTests.push_back(std::move(test));
}

void DemoApp::registerTests() {
  if (mRegistered) return;
  mRegistered = true;
  addTest(addSmall(), true);
  addTest(addLarge(), true);
  addTest(divideExact(), true);
  addTest(divideRounding(), false);
  addTest(reverse(), true);
  addTest(upper(), true);
  addTest(remoteEcho(), false);

  // Tests of the script services: Perl code that logs through the test, and a TOV
  // script that the design environment runs.
  addTest(std::make_unique<PerlGreetingTest>(), true);
  addTest(std::make_unique<TovTest>(), true);

  mSpace.addShortcut("smoke", mSmoke);
  // "all" names the families, so a test added to any of them is in it too.
  std::list<std::string> families;
  for (const auto& test : mTests) {
    const std::string family = test->family();
    if (std::find(families.begin(), families.end(), family) == families.end())
      families.push_back(family);
  }
  mSpace.addShortcut("all", families);
}

void DemoApp::unregisterTests() {
  if (!mRegistered) return;
  mRegistered = false;
  mSpace.removeShortcut("smoke");
  mSpace.removeShortcut("all");
  for (const auto& test : mTests) mSpace.removeTest(test.get());
  mTests.clear();
  mSmoke.clear();
}

Orvane::Tests::_Test* DemoApp::findTest(const std::string& tag) const {
  for (const auto& test : mTests)
    if (test->tag() == tag) return test.get();
  return nullptr;
}

void DemoApp::runTests(std::list<std::string>& tags) {
  mResults.clear();
  const std::size_t total = tags.size();
  std::printf("Running %zu test(s)\n", total);
  std::size_t index = 0;
  for (const std::string& tag : tags) {
    ++index;
    Orvane::Tests::_Test* test = findTest(tag);
    Result result{tag, "", "", 0, Outcome::MISSING};
    if (test != nullptr) {
      result.group = test->group();
      result.family = test->family();
      result.weight = test->weight();
      // The test's own messages reach standard error at the chosen threshold while
      // it runs.
      Orvane::Logs::StderrListener stderrListener;
      Orvane::Logs::Filter filter(&stderrListener, msgThreshold());
      test->log().addListener(&filter);
      if (!test->prerequisitesSatisfied())
        result.outcome = Outcome::SKIPPED;
      else
        result.outcome = test->exec() == 0 ? Outcome::PASSED : Outcome::FAILED;
      test->log().removeListener(&filter);
    }
    std::printf("  [%zu/%zu] %s %s\n", index, total, padded(tag, 20).c_str(),
                outcomeText(result.outcome));
    std::fflush(stdout);
    mResults.push_back(result);
  }
}

void DemoApp::reportResults(std::list<std::string>&) {
  if (mResults.empty()) {
    std::printf("No tests were run.\n");
    std::fflush(stdout);
    return;
  }
  int passed = 0, failed = 0, skipped = 0, weightRun = 0, weightPassed = 0;
  std::printf("\n  %s%s%s%s%s\n", padded("Test", 18).c_str(), padded("Group", 11).c_str(),
              padded("Family", 12).c_str(), padded("Weight", 7).c_str(), "Result");
  for (const Result& r : mResults) {
    std::printf("  %s%s%s%s%s\n", padded(r.tag, 18).c_str(), padded(r.group, 11).c_str(),
                padded(r.family, 12).c_str(), padded(std::to_string(r.weight), 7).c_str(),
                outcomeText(r.outcome));
    switch (r.outcome) {
      case Outcome::PASSED:
        ++passed;
        weightRun += r.weight;
        weightPassed += r.weight;
        break;
      case Outcome::SKIPPED:
        ++skipped;
        break;
      case Outcome::FAILED:
      case Outcome::MISSING:
        ++failed;
        weightRun += r.weight;
        break;
    }
  }
  std::printf("\n  %zu selected: %d passed, %d failed, %d skipped; weighted score %d of %d\n",
              mResults.size(), passed, failed, skipped, weightPassed, weightRun);
  std::fflush(stdout);
}

bool DemoApp::anyFailed() const {
  for (const Result& r : mResults)
    if (r.outcome == Outcome::FAILED || r.outcome == Outcome::MISSING) return true;
  return false;
}

int DemoApp::showVersion() {
  std::printf("orvane-demo 1.0.0 (Orvane %s)\n", ORVANE_VERSION);
  return 0;
}

int DemoApp::showHelp() {
  std::printf(
      "Usage: orvane-demo [OPTION]...\n"
      "Runs the demo tests of the Orvane framework.\n"
      "\n"
      "  -t, --tag=TAG          select a test, group, family or shortcut (repeatable)\n"
      "  -f, --state-file=FILE  select every tag listed in FILE, one per line\n"
      "  -v, --verbose          show informational messages\n"
      "  -d, --debug            show debug messages too\n"
      "      --batch            run the selected tests without a window\n"
      "      --graphical        show the window (the default)\n"
      "      --nograph          text-terminal interface (not implemented)\n"
      "      --show-tests       list shortcuts, families, groups and tests\n"
      "      --self-check       run the framework's self-check\n"
      "      --version          print the version\n"
      "  -h, --help             print this help\n"
      "\n"
      "Shortcuts: smoke (the tests that pass), all (every test).\n"
      "Exit status of --batch: 0 all passed, 1 bad selection, 2 a test failed.\n");
  return 0;
}

void DemoApp::createGraphicalAppCtrl() { mAppCtrl = new Orvane::AppCtrl::Qt; }

void DemoApp::createNographAppCtrl() { mAppCtrl = new Orvane::AppCtrl::Curses; }

void DemoApp::createBatchAppCtrl() { mAppCtrl = new DemoBatch; }

}  // namespace Demo
