#include <orvane/runner/Runner.h>

#include <orvane/app/App.h>
#include <orvane/runner/ConsoleReporter.h>
#include <orvane/runner/Engine.h>
#include <orvane/runner/detail/BusStatus.h>
#include <orvane/runner/detail/Distribution.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/FileReporters.h>
#include <orvane/runner/detail/ShownLog.h>
#include <orvane/runner/detail/State.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <quen/quen.h>

#include <algorithm>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Orvane::AppCtrl {

namespace Run = Orvane::Runner;

Runner::Runner(std::FILE* console) : mConsole(console) {}

int Runner::exec() {
  App* app = App::getInstance();
  // Without enableRunner() the application has registered its tests itself, as for
  // the framework's batch controller; the runner then runs with its defaults.
  const bool enabled = app->runnerEnabled();
  if (!enabled) app->enableRunner();
  Run::Detail::State& state = *app->mRunner;
  Run::Detail::ShownLog shown(app->log(), app->msgThreshold());
  if (enabled && !state.registered && !app->registerTestsGuarded(true)) return 1;

  const TagSpace::Space& space = app->mSpace;
  std::vector<std::string> testTags;
  std::vector<std::string> selected;
  if (!state.resumeDir.empty()) {
    std::string error;
    if (!Run::Detail::resumeSelection(state.resumeDir, testTags, error)) {
      app->log() << Logs::ERROR << "Cannot resume from \""
                 << Run::Detail::escapeControls(state.resumeDir) << "\": " << error << ends;
      return 1;
    }
    for (const std::string& tag : testTags) {
      if (!space.isTest(tag)) {
        app->log() << Logs::ERROR << "Cannot resume from \"" << Run::Detail::escapeControls(state.resumeDir)
                   << "\": its selected.state names \"" << Run::Detail::escapeControls(tag) << "\", "
                   << (space.isDefined(tag) ? "which is not a test" : "an unknown tag") << ends;
        return 1;
      }
    }
    // The resumption's tests are the folder's: a selection beside it would be dropped
    // without a word.
    if (space.hasSelection())
      app->log() << Logs::WARNING << "--resume runs what \"" << Run::Detail::escapeControls(state.resumeDir)
                 << "\" left; the tags selected beside it (-t, -f) are not run" << ends;
    selected = testTags;
  } else if (state.distribution.listing != Run::Detail::ListingMode::NONE && !space.hasSelection()) {
    // A listing without a selection lists every test.
    testTags = Run::Detail::everyTest(space);
  } else {
    std::list<std::string> tags;
    try {
      tags = app->getSelectedTestTags();
    } catch (TagSpace::UnknownNodeException& e) {
      if (e.getTag() != "[selection]")
        app->log().broadcast(Logs::ERROR, "Unknown tag: " + Run::Detail::escapeControls(e.getTag()));
      return 1;
    }
    testTags.assign(tags.begin(), tags.end());
    const std::list<std::string> chosen = app->getSelectedTags();
    selected.assign(chosen.begin(), chosen.end());
  }

  // Each test learns which selected shortcuts hold it, for the reports.
  std::unordered_map<std::string, std::vector<std::string>> shortcutsOf;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const std::string& tag = selected[i];
    if (!space.isShortcut(tag) || std::find(selected.begin(), selected.begin() + i, tag) != selected.begin() + i)
      continue;
    for (const std::string& test : space.flatten(tag)) shortcutsOf[test].push_back(tag);
  }

  std::vector<Run::Item> items(testTags.size());
  for (std::size_t i = 0; i < testTags.size(); ++i) {
    Run::Item& item = items[i];
    item.tag = testTags[i];
    auto entry = state.index.find(item.tag);
    if (entry != state.index.end()) {
      item.test = entry->second.test;
      item.testCase = entry->second.testCase;
    } else {
      item.test = app->findTest(item.tag);
    }
    auto holders = shortcutsOf.find(item.tag);
    if (holders != shortcutsOf.end()) item.shortcuts = holders->second;
  }

  Run::Detail::DistributionResult distribution;
  if (!Run::Detail::distribute(state.distribution, space, !state.resumeDir.empty(), items, distribution,
                               app->log()))
    return 1;
  if (state.distribution.listing != Run::Detail::ListingMode::NONE)
    return Run::Detail::writeListing(state.distribution, space, items, distribution, mConsole);
  const bool emptyShard = Run::Detail::announceShard(distribution, items.size(), mConsole);

  Run::ConsoleReporter console(mConsole, Run::ConsoleReporter::colourWanted(mConsole), state.durations);
  std::vector<std::unique_ptr<Run::Reporter>> files;
  const Run::Detail::FileReportOptions fileOptions = Run::Detail::shardFiles(state.files, distribution.shard);
  std::string clash;
  if (!Run::Detail::checkFileReports(fileOptions, clash)) {
    app->log().broadcast(Logs::ERROR, clash);
    return 1;
  }
  Run::Detail::addFileReporters(fileOptions, files);
  Run::Detail::addReplayReporter(fileOptions, files);
  Run::Detail::BusStatus busStatus;
  std::vector<Run::Reporter*> reporters;
  if (!emptyShard) reporters.push_back(&console);
  for (const auto& reporter : files) reporters.push_back(reporter.get());
  reporters.push_back(&busStatus);
  for (const auto& reporter : state.reporters) reporters.push_back(reporter.get());

  Run::RunOptions options = state.options;
  options.threshold = app->msgThreshold();
  // In batch nobody is there to end a hung test by hand.
  options.endProcessOnHang = true;
  options.endTestChildren = true;
  // Nothing else reads the bus between tests in batch: without this, a terminate would
  // wait for a test that happens to wait on the bus.
  options.beforeEachTest = [] {
    if (quen_fd() >= 0) (void)quen_dispatch_pending();
  };
  Run::Engine engine(options, reporters);
  std::string error;
  if (!engine.open(error)) {
    app->log().broadcast(Logs::ERROR, error);
    return 1;
  }
  app->watchRunsForExit();
  state.active = &engine;
  const Run::RunSummary summary = engine.run(items, selected);
  state.active = nullptr;
  // A shard that the cut left empty has nothing to fail; its reports are still written,
  // so that merging every shard's files needs no special case.
  if (emptyShard && summary.stopReason.empty()) return Run::Engine::intact(reporters) ? 0 : 1;
  return Run::Engine::exitStatus(summary, reporters);
}

}  // namespace Orvane::AppCtrl
