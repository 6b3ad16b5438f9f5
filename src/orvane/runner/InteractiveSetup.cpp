// The application's side of an interactive session: what the batch runner reads from
// the application (its tests, options and reports), handed to a Session instead.
#include <orvane/app/App.h>
#include <orvane/runner/Interactive.h>
#include <orvane/runner/Exclusion.h>
#include <orvane/runner/Runner.h>
#include <orvane/runner/detail/BusStatus.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/FileReporters.h>
#include <orvane/runner/detail/State.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

namespace Orvane::AppCtrl {

namespace Run = Orvane::Runner;

// Returns null as soon as a step fails, which the callers turn into exit code 1. The order counts:
// tests are registered before tags are looked up, the session exists before boxes are unchecked,
// and the reporters are attached before open().
std::unique_ptr<Run::Session> Runner::openSession(bool echo) {
  App* app = App::getInstance();
  if (!app->runnerEnabled()) app->enableRunner();
  Run::Detail::State& state = *app->mRunner;
  if (!state.registered && !app->registerTestsGuarded(true)) return nullptr;

  // A resume folder replaces the selected tags entirely; the two are not merged.
  std::vector<std::string> chosen;
  if (!state.resumeDir.empty()) {
    std::string error;
    if (!Run::Detail::resumeSelection(state.resumeDir, chosen, error)) {
      app->log() << Logs::ERROR << "Cannot resume from \""
                 << Run::Detail::escapeControls(state.resumeDir) << "\": " << error << ends;
      return nullptr;
    }
  } else {
    const std::list<std::string> selected = app->getSelectedTags();
    chosen.assign(selected.begin(), selected.end());
  }

  // A copy, so the settings made here for the interactive session do not reach state.options.
  Run::RunOptions options = state.options;
  options.threshold = app->msgThreshold();
  options.echo = echo;
  options.endTestChildren = true;
  // The lambda keeps the app pointer and a reference to the state, so both must outlive the
  // session. A tag in the index brings its test and test case; for another tag only the test is
  // looked up.
  Run::Session::ItemLookup lookup = [app, &state](const std::string& tag) {
    Run::Item item;
    item.tag = tag;
    const auto entry = state.index.find(tag);
    if (entry != state.index.end()) {
      item.test = entry->second.test;
      item.testCase = entry->second.testCase;
    } else {
      item.test = app->findTest(tag);
    }
    return item;
  };
  app->watchRunsForExit();
  Run::Session::ActiveRun active = [&state](Run::Engine* engine) { state.active = engine; };
  auto session = std::make_unique<Run::Session>(app->mSpace, std::move(lookup), options,
                                                std::vector<Run::Reporter*>(), std::move(active));

  // Only the first unknown tag is reported, and the session is destroyed on return.
  const std::vector<std::string> unknown = session->checkTags(chosen);
  if (!unknown.empty()) {
    app->log().broadcast(Logs::ERROR, "Unknown tag: " + Run::Detail::escapeControls(unknown.front()));
    return nullptr;
  }
  // What --exclude-tag and --exclude-state-file leave out starts unchecked, as it is
  // left out of a batch run.
  if (!state.distribution.excludedTags.empty()) {
    std::unordered_set<std::string> excluded;
    std::string unknownTag;
    if (!Run::excludedTests(app->mSpace, state.distribution.excludedTags, excluded, unknownTag)) {
      app->log().broadcast(Logs::ERROR, "Unknown tag: " + Run::Detail::escapeControls(unknownTag));
      return nullptr;
    }
    for (const std::string& tag : excluded) {
      // A negative index means that the session has no node for this excluded tag, so there is
      // nothing to uncheck.
      const int node = session->findNode(tag);
      if (node >= 0) session->setChecked(node, false);
    }
  }

  // Checked before a file reporter is created; clash then holds the whole message.
  std::string clash;
  if (!Run::Detail::checkFileReports(state.files, clash)) {
    app->log().broadcast(Logs::ERROR, clash);
    return nullptr;
  }
  std::vector<std::unique_ptr<Run::Reporter>> files;
  Run::Detail::addFileReporters(state.files, files);
  Run::Detail::addReplayReporter(state.files, files);
  // The run's progress shows on the bus as in a batch run.
  files.push_back(std::make_unique<Run::Detail::BusStatus>());
  // In the batch runner's order: the report files, then the application's reporters.
  for (auto& reporter : files) session->adoptReporter(std::move(reporter));
  // These are lent as raw pointers and stay owned by the state, whereas the session takes over
  // those adopted above. They must therefore live as long as the session uses them.
  for (const auto& reporter : state.reporters) session->addReporter(reporter.get());
  std::string error;
  if (!session->open(error)) {
    app->log().broadcast(Logs::ERROR, error);
    return nullptr;
  }
  return session;
}

}  // namespace Orvane::AppCtrl
