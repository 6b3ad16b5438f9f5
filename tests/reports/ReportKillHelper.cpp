// Drives the three file reports through a run of N tests and kills itself with SIGKILL
// while test K+1 runs, the way a crashing or killed test program ends:
//   orvane_report_kill_helper FOLDER N K
// It writes FOLDER/report.xml, FOLDER/report.jsonl and FOLDER/state.
#include <orvane/runner/JUnitReport.h>
#include <orvane/runner/JsonReport.h>
#include <orvane/runner/StateDirReport.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Returns 2 for a wrong argument count, 1 when a report cannot be opened, and 0 when the run
// reaches its end. That last case needs a K outside 0 to N-1, since the kill compares K with the
// zero-based index.
int main(int argc, char** argv) {
  using namespace Orvane::Runner;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER N K\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int total = std::atoi(argv[2]);
  const int killAfter = std::atoi(argv[3]);

  std::vector<std::unique_ptr<Reporter>> reporters;
  reporters.push_back(std::make_unique<JUnitReport>(folder + "/report.xml"));
  reporters.push_back(std::make_unique<JsonReport>(folder + "/report.jsonl"));
  reporters.push_back(std::make_unique<StateDirReport>(folder + "/state"));
  for (auto& reporter : reporters) {
    std::string error;
    if (!reporter->open(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }

  RunSummary run;
  std::vector<Result> results;
  for (int i = 1; i <= total; ++i) {
    Result r;
    r.tag = "test" + std::to_string(i);
    r.group = "group" + std::to_string(i % 2);
    r.family = "family" + std::to_string(i % 3);
    r.weight = 1;
    r.attempts = 1;
    r.seconds = 0.5;
    // Tests 4, 8, 12 and so on fail, so a kill after seven finished tests leaves one failure on
    // disk, test4.
    r.status = i % 4 == 0 ? Status::FAILED : Status::PASSED;
    r.message = r.status == Status::FAILED ? "failed <&>" : "";
    // The control byte and the "]]>" make the killed reports depend on escaping too, not just on
    // complete lines.
    r.log = {{3, "line of test " + std::to_string(i) + " \x01]]>"}};
    results.push_back(r);
    run.testTags.push_back(r.tag);
  }
  run.selectedTags = run.testTags;
  for (auto& reporter : reporters) reporter->runStarted(run);
  for (int i = 0; i < total; ++i) {
    for (auto& reporter : reporters) reporter->testStarted(results[i], i + 1, total);
    // With K = 7 this fires at i = 7, when test8 has started and seven tests have ended. SIGKILL
    // cannot be caught, so no destructor or stream flush runs, and the files keep only what had
    // already been handed to the system.
    if (i == killAfter) std::raise(SIGKILL);
    for (auto& reporter : reporters) reporter->testEnded(results[i], i + 1, total);
  }
  for (auto& reporter : reporters) reporter->runEnded(run);
  return 0;
}
