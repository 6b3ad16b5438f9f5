#include "DemoApp.h"

#include "PerlGreetingTest.h"
#include "TovTest.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

namespace Demo {

using Orvane::Tests::Case;
using Orvane::Tests::Check;

DemoApp::DemoApp(int argc, char** argv) : RunnerApp(argc, argv, "orvane-demo", "1.0.0") {}

int DemoApp::showHelp() {
  const std::string text = usage() +
                           "\n"
                           "Shortcuts: smoke (the tests that pass), all (every test).\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

void DemoApp::registerTests() {
  add(Case("arithmetic", "addition", "add-small", [](Check& c) {
    const int sum = 2 + 3;
    c.debug("2 + 3 = " + std::to_string(sum));
    ORVANE_EXPECT_EQ(c, sum, 5);
  }));
  add(Case("arithmetic", "addition", "add-large", [](Check& c) {
        int wrapped = 0;
        ORVANE_EXPECT(c, __builtin_add_overflow(INT_MAX, 1, &wrapped));
        const std::int64_t big = std::int64_t{1} << 40;
        ORVANE_EXPECT_EQ(c, big + big, std::int64_t{1} << 41);
      }).withWeight(2));
  add(Case("arithmetic", "division", "divide-exact", [](Check& c) {
    ORVANE_EXPECT_EQ(c, 84 / 2, 42);
    ORVANE_EXPECT_EQ(c, 84 % 2, 0);
  }));
  // Fails on purpose: it expects integer division to keep the fraction.
  add(Case("arithmetic", "division", "divide-rounding",
           [](Check& c) { ORVANE_EXPECT_EQ(c, 7 / 2, 3.5); })
          .withWeight(2));
  add(Case("text", "strings", "reverse", [](Check& c) {
    std::string word = "orvane";
    std::reverse(word.begin(), word.end());
    ORVANE_EXPECT_EQ(c, word, "enavro");
  }));
  add(Case("text", "strings", "upper", [](Check& c) {
    std::string word = "smoke";
    for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ORVANE_EXPECT_EQ(c, word, "SMOKE");
  }));
  // Needs an echo service named by DEMO_ECHO_SERVER (host:port); without one it cannot
  // run here, which the runner reports as skipped rather than failed.
  add(Case("services", "network", "remote-echo",
           [](Check& c) {
             const std::string server = std::getenv("DEMO_ECHO_SERVER");
             c.expect(server.find(':') != std::string::npos,
                      "DEMO_ECHO_SERVER is host:port, not " + server);
           })
          .withWeight(3)
          .onlyIf(
              [] {
                const char* server = std::getenv("DEMO_ECHO_SERVER");
                return server != nullptr && *server != '\0';
              },
              "needs DEMO_ECHO_SERVER=host:port"));

  // Tests of the script services, written as classes: Perl code that logs through the
  // test, and a TOV script that the design environment runs.
  add(std::make_unique<PerlGreetingTest>());
  add(std::make_unique<TovTest>());

  addShortcut("smoke", {"add-small", "add-large", "divide-exact", "reverse", "upper",
                        "perl-greeting", "tov-sum"});
  // "all" names the families, so a test added to any of them is in it too.
  addShortcut("all", {"arithmetic", "text", "services", "scripting"});
}

}  // namespace Demo
