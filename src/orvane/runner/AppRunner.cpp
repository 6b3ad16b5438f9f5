// The members of App that serve the opt-in runner. They live with the runner so that
// the application's own folder depends on nothing of it.
#include <orvane/app/App.h>

#include <orvane/logs/Msg.h>
#include <orvane/logs/StderrListener.h>
#include <orvane/runner/Case.h>
#include <orvane/runner/Preflight.h>
#include <orvane/runner/detail/State.h>
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Node.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <orvane/tagspace/_Test.h>
#include <orvane/tagspace/detail/Registration.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace Orvane {

namespace {

// The text of a tag-space exception, with the tag whole where the exception keeps it:
// what() ends at a NUL byte in the tag. The texts read "<kind> tag: <tag>".
std::string wholeText(const std::exception& e) {
  const std::string what = e.what();
  const auto* unknown = dynamic_cast<const TagSpace::UnknownNodeException*>(&e);
  const std::size_t colon = what.find(": ");
  if (unknown == nullptr || colon == std::string::npos) return what;
  return what.substr(0, colon + 2) + unknown->getTag();
}

// The message for a tag-space exception that `work` lets out; empty when none does.
template <typename Work>
std::string caughtRegistrationFault(const TagSpace::Space& space, Work&& work) {
  try {
    work();
  } catch (const TagSpace::DuplicateNodeException& e) {
    return Runner::Detail::registrationFailure(space, wholeText(e));
  } catch (const TagSpace::InvalidNodeException& e) {
    return Runner::Detail::registrationFailure(space, wholeText(e));
  } catch (const TagSpace::UnknownNodeException& e) {
    return Runner::Detail::registrationFailure(space, wholeText(e));
  }
  return std::string();
}

// Why a test of these names cannot join `space` and `state`, after `addTo` refused it
// with `e`: the texts that name both sides are built only then, so that a registration
// that succeeds costs the space's own lookups alone.
std::string refusal(const TagSpace::Space& space, const Runner::Detail::State& state,
                    const std::exception& e, const std::string& tag, const std::string& group,
                    const std::string& family) {
  // The tag-space exceptions read "<kind> tag: <tag>".
  const std::string what = wholeText(e);
  const std::size_t colon = what.find(": ");
  const std::string refused = colon == std::string::npos ? std::string() : what.substr(colon + 2);
  std::string clash = Runner::Detail::clashOf(space, state, tag, group, family, refused);
  if (clash.empty()) clash = Runner::Detail::registrationFailure(space, what);
  return clash;
}

}  // namespace

void App::RunnerStateDeleter::operator()(Runner::Detail::State* state) const { delete state; }

Runner::Detail::State& App::runnerState() {
  if (!mRunner) mRunner.reset(new Runner::Detail::State);
  return *mRunner;
}

bool App::registerForRunner() {
  if (runnerEnabled() && !mRunner->registered && mRunner->index.empty() &&
      mSpace.getTypedTags(TagSpace::Node::TEST).empty()) {
    if (!registerTestsGuarded(true)) return false;
  } else if (mRunner && !mRunner->registrationError.empty()) {
    mLog.broadcast(Logs::ERROR, mRunner->registrationError);
    return false;
  }
  // Tests that the application registered before main() count as its registration.
  if (runnerEnabled()) mRunner->registered = true;
  return true;
}

bool App::testsRegistered() const { return mRunner && mRunner->registered; }

void App::defineRunnerOptions(CommandLine::Processor& processor) {
  Runner::Detail::defineOptions(processor, runnerState());
}

void App::endRunOnTerminate() {
  if (mRunner && mRunner->active != nullptr) mRunner->active->terminate();
}

void App::watchRunsForExit() {
  Runner::Detail::State& state = runnerState();
  if (state.exitWatchPid != 0) return;
  state.exitWatchPid = ::getpid();
  // Without the handler such a test still ends the process, as before.
  (void)std::atexit(&App::endRunOnExit);
}

void App::endRunOnExit() {
  App* app = App::getInstance();
  if (app == nullptr || !app->mRunner || app->mRunner->active == nullptr) return;
  if (app->mRunner->exitWatchPid != ::getpid()) return;
  app->mRunner->active->endOnExit();
}

void App::enableRunner() { runnerState().enabled = true; }

bool App::runnerEnabled() const { return mRunner && mRunner->enabled; }

bool App::registerTestsGuarded(bool onLog) {
  return registrationDone(caughtRegistrationFault(mSpace, [this] { registerTests(); }), onLog);
}

bool App::registrationDone(std::string failure, bool onLog) {
  if (mRunner) {
    mRunner->registered = true;
    if (failure.empty()) failure = mRunner->registrationError;
  }
  if (failure.empty()) return true;
  if (onLog) {
    mLog.broadcast(Logs::ERROR, failure);
  } else {
    Logs::Msg msg(Logs::ERROR, failure);
    Logs::StderrListener().receive(nullptr, &msg);
  }
  return false;
}

int App::listTestsGuarded() {
  int status = 1;
  const std::string failure = caughtRegistrationFault(mSpace, [&] { status = showTests(); });
  if (failure.empty()) return status;
  registrationDone(failure, false);
  return 1;
}

void App::addTest(Tests::_Test* test) {
  Runner::Detail::State& state = runnerState();
  const std::string tag = test->tag();
  const std::string group = test->group();
  const std::string family = test->family();
  std::string clash = Runner::Detail::badNames(tag, group, family);
  if (clash.empty()) {
    try {
      mSpace.addTest(test);
    } catch (const std::exception& e) {
      clash = refusal(mSpace, state, e, tag, group, family);
    }
  }
  if (!clash.empty()) {
    state.noteError(clash);
    return;
  }
  state.index.set(state.objectTags.emplace_back(tag), Runner::Detail::Entry{test, nullptr});
}

void App::addTest(std::unique_ptr<Tests::_Test> test) {
  addTest(test.get());
  runnerState().ownedTests.push_back(std::move(test));
}

void App::addTest(Tests::Case test) {
  Runner::Detail::State& state = runnerState();
  // The Case goes to its place first: the space and the index read its names there.
  const Tests::Case& stored = state.cases.emplace_back(std::move(test));
  std::string clash = Runner::Detail::badNames(stored.tag(), stored.group(), stored.family());
  if (clash.empty()) {
    try {
      TagSpace::Detail::Registration::addTest(mSpace, stored.tag(), stored.group(), stored.family());
    } catch (const std::exception& e) {
      clash = refusal(mSpace, state, e, stored.tag(), stored.group(), stored.family());
    }
  }
  if (!clash.empty()) {
    state.noteError(clash);
    state.cases.pop_back();
    return;
  }
  state.index.set(stored.tag(), Runner::Detail::Entry{nullptr, &stored});
}

void App::addShortcut(const std::string& tag, const std::list<std::string>& tags) {
  Runner::Detail::State& state = runnerState();
  try {
    mSpace.addShortcut(tag, tags);
  } catch (const std::exception& e) {
    state.noteError(Runner::Detail::registrationFailure(mSpace, wholeText(e)));
    return;
  }
  state.shortcuts.push_back(tag);
}

void App::removeTests() {
  if (!mRunner) return;
  // The space reports its own faults; what is gone already is not a reason to stop.
  for (const std::string& tag : mRunner->shortcuts) {
    try {
      mSpace.removeShortcut(tag);
    } catch (const std::exception&) {
    }
  }
  for (const auto& entry : mRunner->index) {
    try {
      mSpace.removeTest(std::string(entry.first));
    } catch (const std::exception&) {
    }
  }
  mRunner->shortcuts.clear();
  mRunner->index.clear();
  mRunner->cases.clear();
  mRunner->objectTags.clear();
  mRunner->ownedTests.clear();
}

void App::addReporter(std::unique_ptr<Runner::Reporter> reporter) {
  runnerState().reporters.push_back(std::move(reporter));
}

void App::preflightPerlModule(const std::string& module) {
  runnerState().preflightPerlModules.push_back(module);
}

bool App::runnerPreflightWanted() const { return runnerEnabled() && mRunner->preflight; }

int App::runRunnerPreflight() {
  Runner::PreflightOptions options;
  options.perlModules = mRunner->preflightPerlModules;
  return Runner::runPreflight(options, stdout);
}

}  // namespace Orvane
