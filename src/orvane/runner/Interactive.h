#pragma once

#include <orvane/Export.h>
#include <orvane/runner/Engine.h>
#include <orvane/runner/Result.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane::TagSpace {
class Space;
}

namespace Orvane::Runner {

/// What the interactive runners (the window and the text terminal) show and do, kept
/// apart from how they show it: the tag space as a tree of families, groups and tests
/// with a check mark per test, the shortcuts, a text filter, and runs of the checked
/// or the failed tests through an Engine, one test per step() so that the interface
/// can service its event loop (and with it the bus) between two tests.
///
/// Nodes and tests are numbered once, in the tag space's order, and keep their numbers
/// for the session's life.
class ORVANE_API Session {
 public:
  enum class Kind { FAMILY, GROUP, TEST };
  /// Where a test stands in the session: never run, waiting in the current run,
  /// running, or ended with `result`.
  enum class Phase { IDLE, QUEUED, RUNNING, DONE };
  enum class CheckState { NONE, SOME, ALL };

  struct Node {
    Kind kind = Kind::TEST;
    std::string tag;
    int parent = -1;            ///< -1 at the top
    std::vector<int> children;  ///< in the tag space's order
    int test = -1;              ///< for a test, its number in tests()
    int tests = 0;              ///< tests at or below this node
    int checked = 0;            ///< checked tests at or below this node
    bool visible = true;        ///< under the current filter
  };

  struct Test {
    int node = -1;
    bool checked = false;
    Phase phase = Phase::IDLE;
    /// The last result; meaningful once the phase is DONE.
    Result result;
  };

  struct Shortcut {
    std::string tag;
    std::vector<int> tests;  ///< the tests it stands for, as numbers in tests()
  };

  /// The counts of the current (or last) run.
  struct Progress {
    int total = 0, done = 0;
    int passed = 0, failed = 0, errors = 0, skipped = 0, notRun = 0, flaky = 0;
    bool running = false;
    /// Why the last run ended early ("stopped", "terminated", ...), or empty.
    std::string stopReason;
  };

  /// Told about every change that a run makes, from inside step() and stop().
  class ORVANE_API Observer {
   public:
    virtual ~Observer();
    /// A test's phase or result changed.
    virtual void testChanged(int test) = 0;
    /// A run started or ended, or its counts changed.
    virtual void progressChanged() = 0;
  };

  /// Turns a test tag into what the engine runs.
  using ItemLookup = std::function<Item(const std::string& testTag)>;
  /// Hears of the engine of the run in progress, and of null when the run ends, so
  /// that a terminate from the bus can end that run's reports first.
  using ActiveRun = std::function<void(Engine*)>;

  /// Reads the tree and the shortcuts from `space`, which must not change while the
  /// session lives. The reporters are told about every run; the session owns none
  /// of them but those handed over with adoptReporter().
  Session(const TagSpace::Space& space, ItemLookup lookup, RunOptions options,
          std::vector<Reporter*> reporters, ActiveRun active = ActiveRun());
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  /// Keeps `reporter` for the session's life and tells it about every run.
  void adoptReporter(std::unique_ptr<Reporter> reporter);
  /// Tells `reporter` (not owned; it must outlive the session) about every run.
  void addReporter(Reporter* reporter) { mReporters.push_back(reporter); }
  /// Opens every reporter once, before the first run; false with the first reason.
  bool open(std::string& error);
  void setObserver(Observer* observer) { mObserver = observer; }

  const std::vector<Node>& nodes() const { return mNodes; }
  const std::vector<Test>& tests() const { return mTests; }
  const std::vector<Shortcut>& shortcuts() const { return mShortcuts; }
  /// The top of the tree: the families, then tests outside any family.
  const std::vector<int>& roots() const { return mRoots; }
  /// The node of a tag, or -1.
  int findNode(const std::string& tag) const;

  // ---- check marks
  CheckState checkState(int node) const;
  /// Checks or unchecks a test, or every visible test below a family or group.
  void setChecked(int node, bool checked);
  /// Flips the node: a container that is fully checked is cleared, else filled.
  void toggle(int node);
  void checkShortcut(int shortcut);
  void clearChecks();
  /// Checks the tests that `tags` stand for (tests, groups, families, shortcuts) and
  /// returns the tags that name nothing known, in order.
  std::vector<std::string> checkTags(const std::vector<std::string>& tags);
  /// The checked tests' tags, in tree order.
  std::vector<std::string> checkedTags() const;
  /// The tags of the tests whose last result was a failure, an error or a time-out.
  std::vector<std::string> failedTags() const;

  // ---- the filter
  /// Keeps visible the nodes whose tag holds `text` (ASCII letters compared without
  /// case), everything below them and the nodes above them; empty shows everything.
  void setFilter(const std::string& text);
  const std::string& filter() const { return mFilter; }
  /// The visible children of a node, or the visible top with -1.
  std::vector<int> visibleChildren(int node) const;

  // ---- runs
  /// Starts a run of the checked tests, in tree order; false with a reason when none
  /// is checked or a run is going on.
  bool startChecked(std::string& error);
  /// Starts a run of the tests whose last result failed.
  bool startFailed(std::string& error);
  /// Starts a run of the given tests (numbers in tests()), in that order.
  bool start(const std::vector<int>& tests, std::string& error);
  /// Runs the next test; false once the run has ended.
  bool step();
  /// Stops the run: a running test is asked to end through its cooperative abort(),
  /// and no further test starts; the tests left end as NOT_RUN "not run (stopped)".
  /// Stopping sets no time limit: a test that never looks at aborted() runs to its end
  /// (--timeout still ends it as timed out, but the session never ends the process).
  void stop();
  bool running() const { return mEngine != nullptr && mEngine->running(); }
  /// The test that runs now, or -1.
  int current() const { return mCurrent; }
  const Progress& progress() const { return mProgress; }
  /// The exit status of the last run as the batch runner gives it, 0 before any run.
  /// The last run's status (Engine::exitStatus), 1 for a passed run whose report
  /// could not be written whole.
  int exitStatus() const;

  // ---- state files
  /// Writes `tags` to `path`, one per line, as the -f option reads them. False, with
  /// a one-line reason, when the file cannot be written or a tag cannot be a line.
  static bool writeStateFile(const std::string& path, const std::vector<std::string>& tags,
                             std::string& error);
  /// Replaces the check marks by the tags that the state file at `path` lists. The
  /// tags it names that are unknown come back in `unknown`; false, with a reason, when
  /// the file cannot be read (the check marks stay as they were).
  bool openStateFile(const std::string& path, std::vector<std::string>& unknown,
                     std::string& error);

  /// `text` fit to show on one line: valid UTF-8 stays; tab, line feed and carriage
  /// return become \t, \n, \r; other control characters, DEL, C1 controls and bytes
  /// that are not UTF-8 become \xNN.
  static std::string printable(const std::string& text);
  /// One line per message of a test's log, "[TYPE] text", made printable.
  static std::vector<std::string> logLines(const Result& result);

 private:
  class Relay;

  void addNode(Node node, int parent);
  void recount(int node);
  void setTestChecked(int test, bool checked);
  void endRun();

  std::vector<Node> mNodes;
  std::vector<Test> mTests;
  std::vector<Shortcut> mShortcuts;
  std::vector<int> mRoots;
  std::unordered_map<std::string, int> mNodeOf;
  const TagSpace::Space& mSpace;
  std::string mFilter;

  ItemLookup mLookup;
  RunOptions mOptions;
  std::vector<Reporter*> mReporters;
  std::vector<std::unique_ptr<Reporter>> mOwned;
  bool mOpened = false;  // open() succeeded
  bool mRan = false;     // a run began: the reports are the runs' now
  ActiveRun mActive;
  Observer* mObserver = nullptr;

  std::unique_ptr<Relay> mRelay;
  std::unique_ptr<Engine> mEngine;
  std::vector<Item> mItems;
  std::vector<int> mRunTests;
  int mCurrent = -1;
  bool mStopRequested = false;
  Progress mProgress;
  int mExitStatus = 0;
};

}  // namespace Orvane::Runner
