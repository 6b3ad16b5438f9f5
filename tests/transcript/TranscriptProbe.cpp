// A small runner application whose tests talk to the design environment, run as a
// process by the transcript tests: a script that passes, scripts that fail (one with a
// control character in its result, one whose script holds a replay marker), one left
// pending, one longer than a log line shows, a failure without any script, and a tag
// that no file name may hold as it is. ORVANE_TRANSCRIPT_PROBE_PERL names Perl modules
// (comma-separated) for --preflight.
#include <orvane/invksvc/TOVScript.h>
#include <orvane/runner/RunnerApp.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using Orvane::InvkSvc::TOVScript;
using Orvane::Tests::Case;
using Orvane::Tests::Check;

// Runs `source` to its end; the test fails with the script's error when it fails.
void run(Check& c, const std::string& source, const std::string& expected) {
  TOVScript script(source);
  c.require(script.eval(), "the script could not be sent");
  c.require(script.wait(), "the script did not finish");
  if (script.failed()) {
    c.fail("the script failed: " + script.result());
    return;
  }
  ORVANE_EXPECT_EQ(c, script.result(), expected);
}

}  // namespace

int main(int argc, char** argv) {
  Orvane::Runner::RunnerApp app(argc, argv, "transcript-probe", "1.0");
  app.add(Case("tov", "outcomes", "tov-pass", [](Check& c) { run(c, "return sum(2, 3);", "5"); }));
  app.add(Case("tov", "outcomes", "tov-fail", [](Check& c) {
    run(c, "return echo(\"a\\tb\");", "a\tb");
    run(c, "fail(\"x\");", "");
  }));
  // The second line of the script looks like a replay's marker; the error is on line 3.
  app.add(Case("tov", "outcomes", "tov-syntax",
               [](Check& c) { run(c, "set a = 1;\n#@tov 0001 3\nreturn a +;", ""); }));
  app.add(Case("tov", "outcomes", "tov-pending", [](Check& c) {
    TOVScript script("return 1;");
    c.require(script.eval(), "the script could not be sent");
    c.fail("left the script pending");
  }));
  app.add(Case("tov", "outcomes", "tov-long", [](Check& c) {
    run(c, "return len(\"" + std::string(600, 'y') + "\");", "600");
  }));
  app.add(Case("tov", "outcomes", "plain-fail", [](Check& c) { c.fail("no script at all"); }));
  app.add(Case("tov", "names", "tov odd/tag", [](Check& c) { run(c, "fail(\"odd\");", ""); }));

  if (const char* modules = std::getenv("ORVANE_TRANSCRIPT_PROBE_PERL")) {
    std::istringstream names(modules);
    for (std::string name; std::getline(names, name, ',');) app.preflightPerlModule(name);
  }
  return app.main();
}
