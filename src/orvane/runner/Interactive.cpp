/*
 * Holds a tag space as a tree with check marks and a filter, and runs chosen tests one per step(),
 * so that an interface can do other work in between. The constructor numbers nodes and tests once,
 * and marks, filter and runs all work on those numbers. start() makes an Engine with the Relay as
 * its first reporter; what the engine reports flows through the Relay into the phases, results and
 * counts that the interface reads. The caller repeats step() until it returns false, and a
 * requested stop is carried out there. There is no locking, so the calls belong on one thread.
 */
#include <orvane/runner/Interactive.h>

#include <orvane/app/StateFile.h>
#include <orvane/logs/MsgType.h>
#include <orvane/runner/StateDirReport.h>
#include <orvane/runner/detail/ReportFile.h>
#include <orvane/runner/detail/Utf8.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/UnknownNodeException.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <unordered_set>
#include <utility>

namespace Orvane::Runner {

namespace {

// The reason given to the engine both when stop() was called and when the session is destroyed
// during a run.
const char* const sStopped = "stopped";

// Changes ASCII letters only, so the bytes of longer UTF-8 characters pass unchanged and the
// locale plays no part.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The needle must already be in lower case: only the letters of `text` are folded here, so a
// needle "Net" would match nothing.
bool contains(const std::string& text, const std::string& lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  if (text.size() < lowerNeedle.size()) return false;
  const auto found = std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                 [](char a, char b) { return lower(a) == b; });
  return found != text.end();
}

}  // namespace

Session::Observer::~Observer() = default;

// The session's own reporter: keeps every test's phase and result, and the counts,
// as the engine reports them.
class Session::Relay : public Reporter {
 public:
  explicit Relay(Session& session) : mSession(session) {}

  bool open(std::string&) override { return true; }
  void runStarted(const RunSummary&) override {}
  void testStarted(const Result&, int index, int) override {
    Session& s = mSession;
    // The engine counts from 1 in the order of the run, not in the session's numbers: in a run of
    // tests 4 and 7, index 2 stands for test 7.
    const int test = s.mRunTests[static_cast<std::size_t>(index - 1)];
    s.mCurrent = test;
    s.mTests[static_cast<std::size_t>(test)].phase = Phase::RUNNING;
    if (s.mObserver != nullptr) s.mObserver->testChanged(test);
  }
  void testEnded(const Result& result, int index, int) override {
    Session& s = mSession;
    const int test = s.mRunTests[static_cast<std::size_t>(index - 1)];
    Test& entry = s.mTests[static_cast<std::size_t>(test)];
    entry.phase = Phase::DONE;
    entry.result = result;
    // Cleared only by the current test's own end, so an end reported for another test leaves
    // current() as it is.
    if (s.mCurrent == test) s.mCurrent = -1;
    Progress& p = s.mProgress;
    // Goes up whatever the status is, so skipped tests and those not run also bring the run nearer
    // its total.
    ++p.done;
    switch (result.status) {
      case Status::PASSED: ++p.passed; break;
      case Status::FAILED: ++p.failed; break;
      case Status::ERROR:
      case Status::TIMEOUT: ++p.errors; break;
      case Status::SKIPPED: ++p.skipped; break;
      case Status::NOT_RUN: ++p.notRun; break;
      case Status::FLAKY: ++p.flaky; break;
    }
    if (s.mObserver != nullptr) {
      s.mObserver->testChanged(test);
      s.mObserver->progressChanged();
    }
  }
  void runEnded(const RunSummary& run) override {
    mSession.mProgress.stopReason = run.stopReason;
    // Kept in the session because the next start() replaces the engine.
    mSession.mExitStatus = Engine::exitStatus(run);
  }

 private:
  Session& mSession;
};

// Adds each node before its children, which setFilter() relies on. Tests get their numbers as
// their rows are made, so ascending test numbers are tree order. Parents are remembered by index,
// as a reference into mNodes could dangle once the vector grows.
Session::Session(const TagSpace::Space& space, ItemLookup lookup, RunOptions options,
                 std::vector<Reporter*> reporters, ActiveRun active)
    : mSpace(space),
      mLookup(std::move(lookup)),
      mOptions(options),
      mReporters(std::move(reporters)),
      mActive(std::move(active)),
      mRelay(std::make_unique<Relay>(*this)) {
  const TagSpace::Space::TagList testTags = space.getTypedTags(TagSpace::Node::TEST);
  mNodes.reserve(testTags.size() + testTags.size() / 4 + 16);
  mTests.reserve(testTags.size());
  for (const std::string& family : space.getTypedTags(TagSpace::Node::FAMILY)) {
    Node familyNode;
    familyNode.kind = Kind::FAMILY;
    familyNode.tag = family;
    addNode(std::move(familyNode), -1);
    const int familyIndex = static_cast<int>(mNodes.size()) - 1;
    for (const std::string& group : space.getConstituents(family)) {
      Node groupNode;
      groupNode.kind = Kind::GROUP;
      groupNode.tag = group;
      addNode(std::move(groupNode), familyIndex);
      const int groupIndex = static_cast<int>(mNodes.size()) - 1;
      for (const std::string& test : space.getConstituents(group)) {
        Node testNode;
        testNode.tag = test;
        addNode(std::move(testNode), groupIndex);
      }
    }
  }
  // A test outside any group (or a group outside any family) still gets a row.
  for (const std::string& test : testTags) {
    if (mNodeOf.count(test) != 0) continue;
    Node testNode;
    testNode.tag = test;
    addNode(std::move(testNode), -1);
  }
  // The only full count: from here on `tests` stays fixed, and setTestChecked() and clearChecks()
  // keep `checked` up to date.
  for (int root : mRoots) recount(root);

  for (const std::string& tag : space.getTypedTags(TagSpace::Node::SHORTCUT)) {
    Shortcut shortcut;
    shortcut.tag = tag;
    // A shortcut that reaches a tag never defined holds no test here; checking it
    // names that tag (checkTags), as a run of it in batch would.
    TagSpace::Space::TagList tests;
    try {
      tests = space.flatten(tag);
    } catch (const TagSpace::UnknownNodeException&) {
      tests.clear();
    }
    for (const std::string& test : tests) {
      const int node = findNode(test);
      if (node >= 0 && mNodes[static_cast<std::size_t>(node)].kind == Kind::TEST)
        shortcut.tests.push_back(mNodes[static_cast<std::size_t>(node)].test);
    }
    mShortcuts.push_back(std::move(shortcut));
  }
}

Session::~Session() {
  // The engine is stopped while the Relay and the reporters still exist. Only then is the pointer
  // given to mActive withdrawn, before the engine is destroyed.
  if (mEngine && mEngine->running()) mEngine->stop(sStopped);
  if (mActive) mActive(nullptr);
  // Quit without a run: the report files that open() made would stay empty, and an
  // empty JUnit file is no report at all.
  if (mOpened && !mRan)
    for (auto reporter = mReporters.rbegin(); reporter != mReporters.rend(); ++reporter) (*reporter)->abandon();
}

// The parent must have been added already, as `parent` is an index into mNodes. emplace() keeps
// the first entry of a tag that comes twice, so findNode() gives its first row.
void Session::addNode(Node node, int parent) {
  const int index = static_cast<int>(mNodes.size());
  node.parent = parent;
  if (node.kind == Kind::TEST) {
    node.test = static_cast<int>(mTests.size());
    Test test;
    test.node = index;
    mTests.push_back(std::move(test));
  }
  mNodeOf.emplace(node.tag, index);
  mNodes.push_back(std::move(node));
  if (parent < 0)
    mRoots.push_back(index);
  else
    mNodes[static_cast<std::size_t>(parent)].children.push_back(index);
}

// Counts from the bottom up: a group with three tests, one of them checked, gets tests 3 and
// checked 1, and its family adds these to those of its other groups.
void Session::recount(int index) {
  Node& node = mNodes[static_cast<std::size_t>(index)];
  if (node.kind == Kind::TEST) {
    node.tests = 1;
    node.checked = mTests[static_cast<std::size_t>(node.test)].checked ? 1 : 0;
    return;
  }
  node.tests = 0;
  node.checked = 0;
  for (int child : node.children) {
    recount(child);
    node.tests += mNodes[static_cast<std::size_t>(child)].tests;
    node.checked += mNodes[static_cast<std::size_t>(child)].checked;
  }
}

int Session::exitStatus() const {
  // Only a 0 is turned into 1; any other status of the run stands, so trouble with a report cannot
  // hide it.
  return mExitStatus == 0 && !Engine::intact(mReporters) ? 1 : mExitStatus;
}

void Session::adoptReporter(std::unique_ptr<Reporter> reporter) {
  // The raw pointer has to be taken before the move below empties `reporter`. mReporters is the
  // list to tell, mOwned only keeps the object alive.
  mReporters.push_back(reporter.get());
  mOwned.push_back(std::move(reporter));
}

bool Session::open(std::string& error) {
  mOpened = Engine::openAll(mReporters, error);
  return mOpened;
}

int Session::findNode(const std::string& tag) const {
  const auto found = mNodeOf.find(tag);
  return found == mNodeOf.end() ? -1 : found->second;
}

// ---- check marks

Session::CheckState Session::checkState(int index) const {
  const Node& node = mNodes[static_cast<std::size_t>(index)];
  // Tested first, so that a container without tests, where both counts are 0, is NONE and not ALL.
  if (node.checked == 0) return CheckState::NONE;
  return node.checked == node.tests ? CheckState::ALL : CheckState::SOME;
}

void Session::setTestChecked(int test, bool checked) {
  Test& entry = mTests[static_cast<std::size_t>(test)];
  // Without this return, checking a checked test again would add 1 to every ancestor once more,
  // and the counts would no longer match the marks.
  if (entry.checked == checked) return;
  entry.checked = checked;
  const int delta = checked ? 1 : -1;
  for (int node = entry.node; node >= 0; node = mNodes[static_cast<std::size_t>(node)].parent)
    mNodes[static_cast<std::size_t>(node)].checked += delta;
}

// A test addressed directly changes even when the filter hides it. Below a container, a hidden
// node ends the walk down its branch.
void Session::setChecked(int index, bool checked) {
  const Node& node = mNodes[static_cast<std::size_t>(index)];
  if (node.kind == Kind::TEST) {
    setTestChecked(node.test, checked);
    return;
  }
  // Only what the filter shows is touched, so "filter, then check the family" checks
  // the matching tests.
  std::vector<int> pending{index};
  while (!pending.empty()) {
    const Node& at = mNodes[static_cast<std::size_t>(pending.back())];
    pending.pop_back();
    if (!at.visible) continue;
    if (at.kind == Kind::TEST) {
      setTestChecked(at.test, checked);
      continue;
    }
    pending.insert(pending.end(), at.children.begin(), at.children.end());
  }
}

void Session::toggle(int index) {
  // Decided by what setChecked acts on, the tests that the filter shows: a family whose
  // shown tests are all checked is unchecked, whatever its hidden tests are.
  bool allShownChecked = true;
  std::vector<int> pending{index};
  while (!pending.empty() && allShownChecked) {
    const Node& at = mNodes[static_cast<std::size_t>(pending.back())];
    // A test that is toggled itself decides by its own mark even when hidden, because setChecked()
    // will change it in that case too.
    const bool start = pending.back() == index;
    pending.pop_back();
    if (at.kind == Kind::TEST) {
      if (start || at.visible) allShownChecked = mTests[static_cast<std::size_t>(at.test)].checked;
      continue;
    }
    if (!at.visible) continue;
    pending.insert(pending.end(), at.children.begin(), at.children.end());
  }
  // One unchecked test among those shown is enough to check them all. With nothing shown the flag
  // stays true, but setChecked() then finds nothing to change.
  setChecked(index, !allShownChecked);
}

void Session::checkShortcut(int shortcut) {
  // Adds marks without regard to the filter, and leaves those of other tests alone.
  for (int test : mShortcuts[static_cast<std::size_t>(shortcut)].tests) setTestChecked(test, true);
}

// Resets marks and counts together, which spares the walk to the root that setTestChecked() makes
// for each test.
void Session::clearChecks() {
  for (std::size_t i = 0; i < mTests.size(); ++i) mTests[i].checked = false;
  for (Node& node : mNodes) node.checked = 0;
}

// Adds to the marks already set. An unknown tag does not end the loop, so the tags after it are
// still checked.
std::vector<std::string> Session::checkTags(const std::vector<std::string>& tags) {
  std::vector<std::string> unknown;
  for (const std::string& tag : tags) {
    if (!mSpace.isDefined(tag)) {
      unknown.push_back(tag);
      continue;
    }
    TagSpace::Space::TagList tests;
    try {
      tests = mSpace.flatten(tag);
    } catch (const TagSpace::UnknownNodeException& e) {
      // A placeholder (selected, or in a shortcut, but never defined) at or below it.
      unknown.push_back(e.getTag());
      continue;
    }
    for (const std::string& test : tests) {
      // A tag that flatten() returns but that has no test row in the tree counts as unknown, and
      // is added here only if it is not listed yet.
      const int node = findNode(test);
      if (node >= 0 && mNodes[static_cast<std::size_t>(node)].kind == Kind::TEST)
        setTestChecked(mNodes[static_cast<std::size_t>(node)].test, true);
      else if (std::find(unknown.begin(), unknown.end(), test) == unknown.end())
        unknown.push_back(test);
    }
  }
  return unknown;
}

std::vector<std::string> Session::checkedTags() const {
  std::vector<std::string> tags;
  for (const Test& test : mTests)
    if (test.checked) tags.push_back(mNodes[static_cast<std::size_t>(test.node)].tag);
  return tags;
}

// A test queued again drops out of this list until it ends, as its phase is no longer DONE
// although the old result is still stored.
std::vector<std::string> Session::failedTags() const {
  std::vector<std::string> tags;
  for (const Test& test : mTests)
    if (test.phase == Phase::DONE && isFailure(test.result.status))
      tags.push_back(mNodes[static_cast<std::size_t>(test.node)].tag);
  return tags;
}

// ---- the filter

void Session::setFilter(const std::string& text) {
  // Kept as typed for filter(); only the copy used for matching is put in lower case.
  mFilter = text;
  std::string needle;
  needle.reserve(text.size());
  for (char c : text) needle += lower(c);
  if (needle.empty()) {
    for (Node& node : mNodes) node.visible = true;
    return;
  }
  // Parents are numbered before their children: one pass down marks the matches and
  // everything below them, one pass up marks the ancestors of what is shown.
  for (Node& node : mNodes)
    node.visible = contains(node.tag, needle) ||
                   (node.parent >= 0 && mNodes[static_cast<std::size_t>(node.parent)].visible);
  // If "net" matches a single test, the first pass shows that test alone, and this one adds its
  // group and then its family. Marking ancestors during the first pass could make the siblings
  // visible too.
  for (std::size_t i = mNodes.size(); i-- > 0;) {
    const Node& node = mNodes[i];
    if (node.visible && node.parent >= 0) mNodes[static_cast<std::size_t>(node.parent)].visible = true;
  }
}

std::vector<int> Session::visibleChildren(int index) const {
  const std::vector<int>& all = index < 0 ? mRoots : mNodes[static_cast<std::size_t>(index)].children;
  std::vector<int> shown;
  shown.reserve(all.size());
  for (int child : all)
    if (mNodes[static_cast<std::size_t>(child)].visible) shown.push_back(child);
  return shown;
}

// ---- runs

bool Session::startChecked(std::string& error) {
  std::vector<int> tests;
  for (std::size_t i = 0; i < mTests.size(); ++i)
    if (mTests[i].checked) tests.push_back(static_cast<int>(i));
  if (tests.empty()) {
    error = "No test is checked.";
    return false;
  }
  return start(tests, error);
}

bool Session::startFailed(std::string& error) {
  std::vector<int> tests;
  for (std::size_t i = 0; i < mTests.size(); ++i)
    if (mTests[i].phase == Phase::DONE && isFailure(mTests[i].result.status))
      tests.push_back(static_cast<int>(i));
  if (tests.empty()) {
    error = "No test has failed.";
    return false;
  }
  return start(tests, error);
}

// Replaces the engine, items and counts of the last run, while each test's old result stays until
// the test ends again. An empty list is not refused here; startChecked() and startFailed() do
// that.
bool Session::start(const std::vector<int>& tests, std::string& error) {
  if (running()) {
    error = "A run is going on.";
    return false;
  }
  // Has to be set before begin(), because the Relay looks up every reported index in it.
  mRunTests = tests;
  mItems.clear();
  mItems.reserve(tests.size());
  std::vector<std::string> selected;
  selected.reserve(tests.size());
  for (int test : tests) {
    const std::string& tag = mNodes[static_cast<std::size_t>(mTests[static_cast<std::size_t>(test)].node)].tag;
    Item item = mLookup ? mLookup(tag) : Item();
    // Overwrites any tag that the lookup filled in, so that the item and `selected` name the test
    // alike. Without a lookup the item holds nothing but this tag.
    item.tag = tag;
    mItems.push_back(std::move(item));
    selected.push_back(tag);
  }
  // The Relay is added for the engine only and is not in mReporters, so open(), exitStatus() and
  // the destructor deal with the outside reporters alone.
  std::vector<Reporter*> reporters{mRelay.get()};
  reporters.insert(reporters.end(), mReporters.begin(), mReporters.end());
  mEngine = std::make_unique<Engine>(mOptions, reporters);
  mRan = true;
  mProgress = Progress();
  // Every pass of --repeat counts: "done" goes up once per test and pass.
  mProgress.total = static_cast<int>(tests.size()) * (mOptions.repeat > 1 ? mOptions.repeat : 1);
  mProgress.running = true;
  mStopRequested = false;
  mCurrent = -1;
  for (int test : tests) {
    mTests[static_cast<std::size_t>(test)].phase = Phase::QUEUED;
    if (mObserver != nullptr) mObserver->testChanged(test);
  }
  // Announced before begin(), so that a terminate arriving during it already finds the engine.
  if (mActive) mActive(mEngine.get());
  mEngine->begin(mItems, selected);
  // The run can be over as soon as begin() returns. It is closed here, start() still returns true,
  // and the next step() returns false.
  if (!mEngine->running()) endRun();
  if (mObserver != nullptr) mObserver->progressChanged();
  return true;
}

bool Session::step() {
  if (!running()) return false;
  // The stop was asked for between two steps, so the run ends before another test starts.
  if (mStopRequested) {
    mEngine->stop(sStopped);
    endRun();
    return false;
  }
  const bool more = mEngine->step();
  // The stop came from inside the test that just ran. Ending the run now saves the caller a
  // further step.
  if (more && mStopRequested) mEngine->stop(sStopped);
  if (!mEngine->running()) {
    endRun();
    return false;
  }
  return true;
}

// Leaves the engine's own stop() to step(), since this may be called from within mEngine->step(),
// which is then still on the stack. The caller must therefore go on calling step() for the run to
// end.
void Session::stop() {
  if (!running()) return;
  mStopRequested = true;
  // From inside a test (one that services the event loop while it waits), the test is
  // asked to end; between tests the run ends at the next step.
  mEngine->abortRunning();
}

// The ended engine is kept until the next start(), so running() can still ask it. mActive gets
// null so that its receiver lets go of the pointer.
void Session::endRun() {
  mProgress.running = false;
  mCurrent = -1;
  if (mActive) mActive(nullptr);
  if (mObserver != nullptr) mObserver->progressChanged();
}

// ---- state files

bool Session::writeStateFile(const std::string& path, const std::vector<std::string>& tags,
                             std::string& error) {
  std::string text;
  for (const std::string& tag : tags) {
    // Every tag is checked before the file is opened, because mode "w" empties an existing file: a
    // tag that cannot be stored leaves the old contents alone.
    if (!StateDirReport::storable(tag)) {
      error = "The tag \"" + printable(tag) + "\" cannot be a line of a state file.";
      return false;
    }
    text += tag;
    text += '\n';
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "Cannot write \"" + printable(path) + "\": " + std::strerror(errno) + ".";
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose() may change errno, so the reason for a failed write is saved first.
  const int savedErrno = errno;
  // Buffered text may reach the file only here, so a full disk can show up in this result although
  // fwrite() succeeded.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "Cannot write \"" + printable(path) + "\": " + std::strerror(written ? errno : savedErrno) + ".";
    return false;
  }
  return true;
}

bool Session::openStateFile(const std::string& path, std::vector<std::string>& unknown,
                            std::string& error) {
  // Opened only to learn the system's reason for a failure, as readInto() answers just true or
  // false.
  std::FILE* probe = std::fopen(path.c_str(), "r");
  if (probe == nullptr) {
    error = "Cannot read \"" + printable(path) + "\": " + std::strerror(errno) + ".";
    return false;
  }
  std::fclose(probe);
  std::list<std::string> lines;
  // StateFile reads the lines exactly as -f does.
  StateFile file(path);
  if (!file.readInto(lines)) {
    error = "Cannot read \"" + printable(path) + "\".";
    return false;
  }
  // Done only after the whole file was read, so that a failure above leaves the marks untouched.
  clearChecks();
  unknown = checkTags(std::vector<std::string>(lines.begin(), lines.end()));
  return true;
}

// A backslash in the text is not escaped, so a backslash followed by n looks the same as a
// converted line feed. The result is for showing, not for reading back.
std::string Session::printable(const std::string& text) {
  static const char sHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto hex = [&out](unsigned char byte) {
    out += "\\x";
    // The high half of the byte comes first: 0x1b gives 1 and b, so \x1b.
    out += sHex[byte >> 4];
    out += sHex[byte & 0xf];
  };
  while (p < end) {
    const Detail::Utf8Char c = Detail::decodeUtf8(p, end);
    if (!c.valid) {
      for (std::size_t i = 0; i < c.length; ++i) hex(p[i]);
    } else if (c.codePoint == '\t') {
      out += "\\t";
    } else if (c.codePoint == '\n') {
      out += "\\n";
    } else if (c.codePoint == '\r') {
      out += "\\r";
    } else if (c.codePoint < 0x20 || c.codePoint == 0x7f) {
      // These code points take a single byte in UTF-8, so p[0] is the whole character.
      hex(p[0]);
    } else if (c.codePoint >= 0x80 && c.codePoint <= 0x9f) {
      // Each byte is written, not the code point: U+0085 is stored as c2 85 and becomes \xc2\x85.
      for (std::size_t i = 0; i < c.length; ++i) hex(p[i]);
    } else {
      out.append(reinterpret_cast<const char*>(p), c.length);
    }
    // Also steps over invalid bytes, so the length must be at least 1 for the loop to end.
    p += c.length;
  }
  return out;
}

std::vector<std::string> Session::logLines(const Result& result) {
  std::vector<std::string> lines;
  lines.reserve(result.log.size());
  for (const LogLine& line : result.log) {
    // A type without a label gives the text alone, with no brackets before it.
    const char* label = Detail::logTypeLabel(line.type);
    lines.push_back((label != nullptr ? std::string("[") + label + "] " : std::string()) +
                    printable(line.text));
  }
  return lines;
}

}  // namespace Orvane::Runner
