// The text-terminal runner on ncurses: the session's tree with check marks, runs of
// one test per step with the keyboard and the bus serviced between two tests. The
// module's side of the handshake is at the end.
#include <orvane/modules/CursesModule.h>
#include <orvane/modules/ModuleLoader.h>
#include <orvane/runner/Interactive.h>
#include <orvane/runner/Result.h>
#include <orvane/runner/detail/Utf8.h>

#include <quen/quen.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The macro forms (clear(), erase(), move(), refresh()) would rewrite the standard
// library's members of the same names.
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace Orvane::Runner::Detail {

namespace {

using Kind = Session::Kind;
using Phase = Session::Phase;

// ---- the terminal's way back
//
// Signal handlers and atexit handlers reach nothing but globals, so what they need to
// put the terminal back is kept here while the screen is up: the modes from before, and
// the terminal's own sequences to leave the alternate screen and show the cursor.
struct Restore {
  volatile std::sig_atomic_t up = 0;
  struct termios modes;
  bool haveModes = false;
  char sequence[512];
  std::size_t length = 0;
  bool atexitInstalled = false;
};
Restore sRestore;

// The signals that end the process, the crashes of a test's code among them.
const int sFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t sFatalCount = sizeof sFatalSignals / sizeof sFatalSignals[0];
struct sigaction sPreviousActions[sFatalCount];

bool isCrash(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGABRT;
}

void putBack() {
  if (!sRestore.up) return;
  sRestore.up = 0;
  if (sRestore.length > 0) {
    // Async-signal-safe: a plain write and tcsetattr.
    ssize_t ignored = ::write(STDOUT_FILENO, sRestore.sequence, sRestore.length);
    (void)ignored;
  }
  if (sRestore.haveModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &sRestore.modes);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  putBack();
  // Die of the signal as the process would have without the runner. A crash gets its
  // earlier handling back (a sanitizer's report, a core dump); a fault of the code is
  // then repeated on return, with its address, instead of being raised anew.
  if (isCrash(signal)) {
    for (std::size_t i = 0; i < sFatalCount; ++i)
      if (sFatalSignals[i] == signal) ::sigaction(signal, &sPreviousActions[i], nullptr);
    if (signal != SIGABRT && info != nullptr && info->si_code > 0) return;
  } else {
    std::signal(signal, SIG_DFL);
  }
  std::raise(signal);
}

void atExit() {
  if (!sRestore.up) return;
  // exit() from a terminate on the bus: curses is in a consistent state here.
  ::endwin();
  sRestore.up = 0;
  if (sRestore.haveModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &sRestore.modes);
}

void appendCapability(const char* name) {
  char* value = ::tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  const std::size_t n = std::strlen(value);
  if (sRestore.length + n > sizeof sRestore.sequence) return;
  std::memcpy(sRestore.sequence + sRestore.length, value, n);
  sRestore.length += n;
}

// ---- text on the screen

bool sUtf8 = false;

// Columns that a printable string takes (as the batch console counts them).
int columns(const std::string& text) { return static_cast<int>(displayWidth(text)); }

// At most `width` columns of printable `text`; without a UTF-8 locale non-ASCII
// characters show as '?'.
std::string fit(const std::string& text, int width) {
  std::string out;
  if (width <= 0) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  int used = 0;
  while (p < end) {
    const Utf8Char c = decodeUtf8(p, end);
    const std::string_view one(reinterpret_cast<const char*>(p), c.length);
    const bool shown = c.codePoint < 0x80 || sUtf8;
    const int takes = shown ? static_cast<int>(displayWidth(one)) : 1;
    if (used + takes > width) break;
    if (shown)
      out.append(one);
    else
      out += '?';
    p += c.length;
    used += takes;
  }
  return out;
}

std::string padded(const std::string& text, int width) {
  std::string out = fit(text, width);
  const int used = columns(out);
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::string seconds(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", value);
  return buffer;
}

// ---- the screen

// What waitForKey returns besides keys.
const int sNoKey = -1;
const int sHangUp = -2;

enum Pair { PAIR_PASSED = 1, PAIR_FAILED, PAIR_ERROR, PAIR_RUNNING, PAIR_MUTED, PAIR_BAR };

struct Row {
  int node;
  int depth;
};

class Screen : public Session::Observer {
 public:
  Screen(Session& session, std::string title) : mSession(session), mTitle(std::move(title)) {
    mSession.setObserver(this);
  }
  ~Screen() override { mSession.setObserver(nullptr); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  int run();

  // A test runs inside one step of the session, between two draws of the loop: the
  // screen shows it running as it starts, not only once it has ended.
  void testChanged(int test) override {
    if (mSession.tests()[static_cast<std::size_t>(test)].phase == Phase::RUNNING) draw();
  }
  void progressChanged() override {}

 private:
  // The way the screen looks now.
  enum class Mode { TREE, LOG, FILTER };

  void layout();
  void rebuildRows();
  void draw();
  void drawTree();
  void drawLog();
  void drawStatus(int line);
  void drawHelp(int line);
  void put(int line, int column, const std::string& text, int width, attr_t attributes = A_NORMAL,
           short pair = 0);
  void statusOf(const Session::Test& test, std::string& text, short& pair, attr_t& attributes) const;

  // Returns false when the user quits.
  bool handleKey(int key);
  bool treeKey(int key);
  void logKey(int key);
  void filterKey(int key);
  void openLog();
  void startRun(bool failedOnly);
  void say(const std::string& message) { mMessage = message; }

  // Waits for a key or bus traffic, servicing the bus; -1 for no key.
  int waitForKey(int timeoutMs);

  Session& mSession;
  std::string mTitle;
  Mode mMode = Mode::TREE;
  std::vector<Row> mRows;
  std::set<int> mCollapsed;
  int mCursor = 0;
  int mTop = 0;
  int mTreeTop = 0, mTreeHeight = 0, mStatusLine = -1, mHelpLine = -1, mTitleLine = -1;
  bool mTooSmall = false;
  bool mColour = false;
  std::string mMessage;
  std::string mFilterText, mFilterBefore;
  std::vector<std::string> mLogLines;
  int mLogTop = 0;
  bool mQuitWhenIdle = false;
};

void Screen::layout() {
  const int lines = LINES, cols = COLS;
  mTooSmall = lines < 5 || cols < 20;
  // From the top: a title, the tree, the status line, the help line; the title and
  // then the help line go first when the terminal is short.
  mTitleLine = lines >= 8 ? 0 : -1;
  mHelpLine = lines >= 6 ? lines - 1 : -1;
  mStatusLine = mHelpLine >= 0 ? lines - 2 : lines - 1;
  mTreeTop = mTitleLine >= 0 ? 1 : 0;
  mTreeHeight = mStatusLine - mTreeTop;
  if (mTreeHeight < 1) mTooSmall = true;
}

void Screen::rebuildRows() {
  const int cursorNode = mCursor < static_cast<int>(mRows.size()) ? mRows[static_cast<std::size_t>(mCursor)].node : -1;
  mRows.clear();
  std::vector<Row> pending;
  const std::vector<int> roots = mSession.visibleChildren(-1);
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.push_back(Row{*it, 0});
  while (!pending.empty()) {
    const Row row = pending.back();
    pending.pop_back();
    mRows.push_back(row);
    if (mCollapsed.count(row.node) != 0 && mSession.filter().empty()) continue;
    const std::vector<int> children = mSession.visibleChildren(row.node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(Row{*it, row.depth + 1});
  }
  mCursor = 0;
  for (std::size_t i = 0; i < mRows.size(); ++i)
    if (mRows[i].node == cursorNode) mCursor = static_cast<int>(i);
}

void Screen::put(int line, int column, const std::string& text, int width, attr_t attributes, short pair) {
  if (line < 0 || width <= 0) return;
  if (pair != 0 && mColour) attributes |= COLOR_PAIR(pair);
  ::wattrset(stdscr, static_cast<int>(attributes));
  ::mvwaddstr(stdscr, line, column, padded(text, width).c_str());
  ::wattrset(stdscr, A_NORMAL);
}

void Screen::statusOf(const Session::Test& test, std::string& text, short& pair, attr_t& attributes) const {
  attributes = A_NORMAL;
  pair = 0;
  switch (test.phase) {
    case Phase::IDLE: text.clear(); return;
    case Phase::QUEUED: text = "queued"; pair = PAIR_MUTED; attributes = A_DIM; return;
    case Phase::RUNNING: text = "running"; pair = PAIR_RUNNING; attributes = A_BOLD; return;
    case Phase::DONE: break;
  }
  switch (test.result.status) {
    case Status::PASSED: text = "passed"; pair = PAIR_PASSED; return;
    case Status::FLAKY: text = "flaky"; pair = PAIR_ERROR; return;
    // Upper case and bold tell failures apart without colour.
    case Status::FAILED: text = "FAILED"; pair = PAIR_FAILED; attributes = A_BOLD; return;
    case Status::TIMEOUT: text = "TIMEOUT"; pair = PAIR_FAILED; attributes = A_BOLD; return;
    case Status::ERROR: text = "ERROR"; pair = PAIR_ERROR; attributes = A_BOLD; return;
    case Status::SKIPPED: text = "skipped"; pair = PAIR_MUTED; return;
    case Status::NOT_RUN: text = "not run"; pair = PAIR_MUTED; return;
  }
}

void Screen::draw() {
  ::werase(stdscr);
  layout();
  if (mTooSmall) {
    const std::string text = "Terminal too small: need 20x5";
    int line = 0;
    for (std::size_t at = 0; at < text.size() && line < LINES; at += static_cast<std::size_t>(COLS), ++line)
      ::mvwaddnstr(stdscr, line, 0, text.c_str() + at, COLS);
    ::wrefresh(stdscr);
    return;
  }
  if (mTitleLine >= 0) put(mTitleLine, 0, " " + Session::printable(mTitle) + " - test runner", COLS, A_REVERSE, PAIR_BAR);
  if (mMode == Mode::LOG)
    drawLog();
  else
    drawTree();
  drawStatus(mStatusLine);
  drawHelp(mHelpLine);
  ::wrefresh(stdscr);
}

void Screen::drawTree() {
  if (mCursor >= static_cast<int>(mRows.size())) mCursor = static_cast<int>(mRows.size()) - 1;
  if (mCursor < 0) mCursor = 0;
  if (mCursor < mTop) mTop = mCursor;
  if (mCursor >= mTop + mTreeHeight) mTop = mCursor - mTreeHeight + 1;
  if (mTop < 0) mTop = 0;
  const int width = COLS;
  const int statusWidth = width >= 40 ? 8 : 7;
  const int durationWidth = width >= 50 ? 9 : 0;
  if (mRows.empty()) {
    put(mTreeTop, 0, mSession.filter().empty() ? "(no tests)" : "(nothing matches the filter)", width, A_DIM);
    return;
  }
  for (int i = 0; i < mTreeHeight; ++i) {
    const int index = mTop + i;
    if (index >= static_cast<int>(mRows.size())) break;
    const Row& row = mRows[static_cast<std::size_t>(index)];
    const Session::Node& node = mSession.nodes()[static_cast<std::size_t>(row.node)];
    const bool cursor = index == mCursor;
    const char* mark = "[ ]";
    switch (mSession.checkState(row.node)) {
      case Session::CheckState::NONE: mark = "[ ]"; break;
      case Session::CheckState::SOME: mark = "[-]"; break;
      case Session::CheckState::ALL: mark = "[x]"; break;
    }
    std::string left(static_cast<std::size_t>(row.depth * 2), ' ');
    left += mark;
    left += ' ';
    if (node.kind != Kind::TEST)
      left += mCollapsed.count(row.node) != 0 && mSession.filter().empty() ? "+ " : "- ";
    left += Session::printable(node.tag);
    const attr_t base = cursor ? A_REVERSE : A_NORMAL;
    const int tagWidth = width - statusWidth - durationWidth - 1;
    put(mTreeTop + i, 0, left, tagWidth, base | (node.kind != Kind::TEST ? A_BOLD : A_NORMAL));
    put(mTreeTop + i, tagWidth, " ", 1, base);
    if (node.kind == Kind::TEST) {
      const Session::Test& test = mSession.tests()[static_cast<std::size_t>(node.test)];
      std::string text;
      short pair = 0;
      attr_t attributes = A_NORMAL;
      statusOf(test, text, pair, attributes);
      put(mTreeTop + i, tagWidth + 1, text, statusWidth, base | attributes, cursor ? 0 : pair);
      if (durationWidth > 0) {
        const bool timed = test.phase == Phase::DONE && test.result.status != Status::NOT_RUN;
        const std::string time = timed ? seconds(test.result.seconds) : std::string();
        // Right-aligned; a time wider than the column (hours of a soak test) starts at
        // its left edge instead.
        const std::size_t column = static_cast<std::size_t>(durationWidth);
        const std::string shown = time.size() < column ? std::string(column - time.size(), ' ') + time : time;
        put(mTreeTop + i, tagWidth + 1 + statusWidth, shown, durationWidth, base);
      }
    } else {
      std::string count = std::to_string(node.checked) + "/" + std::to_string(node.tests);
      put(mTreeTop + i, tagWidth + 1, count, statusWidth + durationWidth, base | A_DIM);
    }
  }
}

void Screen::drawLog() {
  const int height = mTreeHeight;
  if (mLogTop > static_cast<int>(mLogLines.size()) - height) mLogTop = static_cast<int>(mLogLines.size()) - height;
  if (mLogTop < 0) mLogTop = 0;
  for (int i = 0; i < height; ++i) {
    const int index = mLogTop + i;
    if (index >= static_cast<int>(mLogLines.size())) break;
    put(mTreeTop + i, 0, mLogLines[static_cast<std::size_t>(index)], COLS, i == 0 && mLogTop == 0 ? A_BOLD : A_NORMAL);
  }
}

void Screen::drawStatus(int line) {
  const Session::Progress& p = mSession.progress();
  int checked = 0;
  for (int root : mSession.roots()) checked += mSession.nodes()[static_cast<std::size_t>(root)].checked;
  std::string text;
  if (p.total > 0) {
    text = std::to_string(p.done) + "/" + std::to_string(p.total) + " run: " + std::to_string(p.passed + p.flaky) +
           " passed, " + std::to_string(p.failed) + " failed, " + std::to_string(p.errors) + " errors, " +
           std::to_string(p.skipped) + " skipped";
    if (p.notRun > 0) text += ", " + std::to_string(p.notRun) + " not run";
    if (p.running)
      text += " | running";
    else if (!p.stopReason.empty())
      text += " | " + p.stopReason;
    else
      text += " | done";
  } else {
    text = std::to_string(checked) + " of " + std::to_string(mSession.tests().size()) + " checked";
  }
  if (!mSession.filter().empty()) text += " | filter: " + Session::printable(mSession.filter());
  put(line, 0, " " + text, COLS, A_REVERSE, PAIR_BAR);
}

void Screen::drawHelp(int line) {
  if (mMode == Mode::FILTER) {
    const std::string prompt = "/" + Session::printable(mFilterText);
    put(mHelpLine >= 0 ? mHelpLine : mStatusLine, 0, prompt, COLS);
    ::curs_set(1);
    ::wmove(stdscr, mHelpLine >= 0 ? mHelpLine : mStatusLine, columns(prompt) < COLS ? columns(prompt) : COLS - 1);
    return;
  }
  ::curs_set(0);
  if (line < 0) return;
  if (!mMessage.empty()) {
    put(line, 0, mMessage, COLS, A_BOLD);
    return;
  }
  if (mMode == Mode::LOG)
    put(line, 0, "up/down scroll  enter/q back", COLS, A_DIM);
  else
    put(line, 0, "space check  r run  s stop  f rerun failed  / filter  enter log  q quit", COLS, A_DIM);
}

void Screen::openLog() {
  if (mRows.empty()) return;
  const int nodeNumber = mRows[static_cast<std::size_t>(mCursor)].node;
  const Session::Node& node = mSession.nodes()[static_cast<std::size_t>(nodeNumber)];
  mLogLines.clear();
  mLogTop = 0;
  if (node.kind != Kind::TEST) {
    mLogLines.push_back(Session::printable(node.tag) + ": " + std::to_string(node.tests) + " tests, " +
                        std::to_string(node.checked) + " checked");
  } else {
    const Session::Test& test = mSession.tests()[static_cast<std::size_t>(node.test)];
    std::string head = Session::printable(node.tag);
    if (test.phase == Phase::DONE) {
      head += ": ";
      head += statusName(test.result.status);
      head += " in " + seconds(test.result.seconds);
    } else {
      head += test.phase == Phase::IDLE ? ": not run yet" : test.phase == Phase::QUEUED ? ": queued" : ": running";
    }
    mLogLines.push_back(head);
    if (test.phase == Phase::DONE) {
      if (!test.result.message.empty()) {
        mLogLines.push_back("Message:");
        std::string line;
        for (char c : test.result.message + "\n") {
          if (c != '\n') {
            line += c;
            continue;
          }
          mLogLines.push_back("  " + Session::printable(line));
          line.clear();
        }
      }
      mLogLines.push_back("Log:");
      const std::vector<std::string> lines = Session::logLines(test.result);
      if (lines.empty()) mLogLines.push_back("  (nothing logged)");
      for (const std::string& line : lines) mLogLines.push_back("  " + line);
    }
  }
  mMode = Mode::LOG;
}

void Screen::startRun(bool failedOnly) {
  std::string error;
  if (!(failedOnly ? mSession.startFailed(error) : mSession.startChecked(error))) say(error);
}

bool Screen::handleKey(int key) {
  if (key == KEY_RESIZE) return true;
  if (key == 12) {  // Ctrl-L: repaint everything, for a test that wrote to the terminal
    ::clearok(curscr, TRUE);
    return true;
  }
  mMessage.clear();
  switch (mMode) {
    case Mode::TREE: return treeKey(key);
    case Mode::LOG: logKey(key); return true;
    case Mode::FILTER: filterKey(key); return true;
  }
  return true;
}

bool Screen::treeKey(int key) {
  const int last = static_cast<int>(mRows.size()) - 1;
  const int page = mTreeHeight > 1 ? mTreeHeight - 1 : 1;
  switch (key) {
    case 'q':
    case 'Q':
      if (!mSession.running()) return false;
      mSession.stop();
      mQuitWhenIdle = true;
      return true;
    case KEY_UP: case 'k': if (mCursor > 0) --mCursor; return true;
    case KEY_DOWN: case 'j': if (mCursor < last) ++mCursor; return true;
    case KEY_PPAGE: mCursor = mCursor > page ? mCursor - page : 0; return true;
    case KEY_NPAGE: mCursor = mCursor + page < last ? mCursor + page : last; return true;
    case KEY_HOME: case 'g': mCursor = 0; return true;
    case KEY_END: case 'G': mCursor = last > 0 ? last : 0; return true;
    case ' ':
      if (!mRows.empty()) mSession.toggle(mRows[static_cast<std::size_t>(mCursor)].node);
      return true;
    case 'a': {
      // Check everything shown, or clear it when all of it is checked.
      bool all = true;
      for (int root : mSession.visibleChildren(-1)) all = all && mSession.checkState(root) == Session::CheckState::ALL;
      for (int root : mSession.visibleChildren(-1)) mSession.setChecked(root, !all);
      return true;
    }
    case KEY_LEFT: case 'h': case '-':
      if (!mRows.empty()) {
        const Row row = mRows[static_cast<std::size_t>(mCursor)];
        const Session::Node& node = mSession.nodes()[static_cast<std::size_t>(row.node)];
        if (node.kind != Kind::TEST && mCollapsed.count(row.node) == 0) {
          mCollapsed.insert(row.node);
        } else if (node.parent >= 0) {
          for (int i = mCursor; i >= 0; --i)
            if (mRows[static_cast<std::size_t>(i)].node == node.parent) mCursor = i;
        }
        rebuildRows();
      }
      return true;
    case KEY_RIGHT: case 'l': case '+':
      if (!mRows.empty()) {
        mCollapsed.erase(mRows[static_cast<std::size_t>(mCursor)].node);
        rebuildRows();
      }
      return true;
    case 'r': case 'R':
      startRun(false);
      return true;
    case 'f': case 'F':
      startRun(true);
      return true;
    case 's': case 'S':
      if (mSession.running()) {
        mSession.stop();
        say("Stopping: no further test starts.");
      }
      return true;
    case '/':
      mMode = Mode::FILTER;
      mFilterBefore = mSession.filter();
      mFilterText = mFilterBefore;
      return true;
    case '\n': case '\r': case KEY_ENTER:
      openLog();
      return true;
    default:
      return true;
  }
}

void Screen::logKey(int key) {
  const int page = mTreeHeight > 1 ? mTreeHeight - 1 : 1;
  switch (key) {
    case KEY_UP: case 'k': --mLogTop; break;
    case KEY_DOWN: case 'j': ++mLogTop; break;
    case KEY_PPAGE: mLogTop -= page; break;
    case KEY_NPAGE: case ' ': mLogTop += page; break;
    case KEY_HOME: case 'g': mLogTop = 0; break;
    case KEY_END: case 'G': mLogTop = static_cast<int>(mLogLines.size()); break;
    case 'q': case 'Q': case 27: case '\n': case '\r': case KEY_ENTER: case KEY_LEFT:
      mMode = Mode::TREE;
      break;
    default:
      break;
  }
}

void Screen::filterKey(int key) {
  switch (key) {
    case 27:  // Escape: the filter as it was
      mSession.setFilter(mFilterBefore);
      mMode = Mode::TREE;
      break;
    case '\n': case '\r': case KEY_ENTER:
      mMode = Mode::TREE;
      break;
    case KEY_BACKSPACE: case 127: case 8:
      // Drops the last character, with its UTF-8 continuation bytes.
      while (!mFilterText.empty() && (static_cast<unsigned char>(mFilterText.back()) & 0xC0) == 0x80)
        mFilterText.pop_back();
      if (!mFilterText.empty()) mFilterText.pop_back();
      mSession.setFilter(mFilterText);
      break;
    default:
      if (key >= 0x20 && key < 0x100 && key != 0x7f) {
        mFilterText += static_cast<char>(key);
        mSession.setFilter(mFilterText);
      }
      break;
  }
  rebuildRows();
}

int Screen::waitForKey(int timeoutMs) {
  for (;;) {
    // The window does not wait (nodelay): ERR when no key is there.
    const int key = ::wgetch(stdscr);
    if (key != ERR) return key;
    struct pollfd watched[2];
    nfds_t count = 0;
    watched[count++] = {STDIN_FILENO, POLLIN, 0};
    const int bus = quen_fd();
    if (bus >= 0) watched[count++] = {bus, POLLIN, 0};
    const int ready = ::poll(watched, count, timeoutMs);
    if (ready < 0) {
      // A resize arrives as a signal; curses turns it into KEY_RESIZE on the next read.
      if (errno == EINTR) continue;
      return sNoKey;
    }
    if (ready == 0) return sNoKey;
    if (count > 1 && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // A terminate ends the process from in here; atexit puts the terminal back.
      quen_dispatch_pending();
    }
    const short in = watched[0].revents;
    if ((in & POLLIN) == 0 && (in & (POLLHUP | POLLERR | POLLNVAL)) != 0) return sHangUp;
    if ((in & POLLIN) == 0 && timeoutMs == 0) return sNoKey;
  }
}

int Screen::run() {
  mColour = ::has_colors() == TRUE && ::start_color() == OK;
  if (mColour) {
    ::use_default_colors();
    ::init_pair(PAIR_PASSED, COLOR_GREEN, -1);
    ::init_pair(PAIR_FAILED, COLOR_RED, -1);
    ::init_pair(PAIR_ERROR, COLOR_YELLOW, -1);
    ::init_pair(PAIR_RUNNING, COLOR_CYAN, -1);
    ::init_pair(PAIR_MUTED, -1, -1);
    ::init_pair(PAIR_BAR, -1, -1);
  }
  rebuildRows();
  for (;;) {
    draw();
    const bool running = mSession.running();
    int key = waitForKey(running ? 0 : -1);
    while (key != sNoKey) {
      if (key == sHangUp) {
        // The terminal has gone: nobody is left to ask.
        mSession.stop();
        while (mSession.step()) {
        }
        return mSession.exitStatus();
      }
      if (!handleKey(key)) return mSession.exitStatus();
      draw();
      key = waitForKey(0);
    }
    if (mSession.running()) {
      draw();
      mSession.step();
      // A quit asked for during the run ends the program once the run has stopped.
      if (!mSession.running() && mQuitWhenIdle) return mSession.exitStatus();
    } else if (mQuitWhenIdle) {
      return mSession.exitStatus();
    }
  }
}

// A stack for the signal handlers while the screen is up, unless the thread has one
// already (a sanitizer's, an application's crash reporter's): a stack overflow can
// only be handled there, and the terminal given back.
class SignalStack {
 public:
  SignalStack() {
    stack_t current {};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const long least = ::sysconf(_SC_SIGSTKSZ);
    const std::size_t size = std::max<std::size_t>(least > 0 ? static_cast<std::size_t>(least) : 0, 64 * 1024);
    mMemory = std::make_unique<char[]>(size);
    stack_t own {};
    own.ss_sp = mMemory.get();
    own.ss_size = size;
    if (::sigaltstack(&own, nullptr) != 0) mMemory.reset();
  }
  ~SignalStack() {
    if (!mMemory) return;
    stack_t none {};
    none.ss_flags = SS_DISABLE;
    ::sigaltstack(&none, nullptr);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  std::unique_ptr<char[]> mMemory;
};

// Restores the terminal when the runner returns or throws.
class ScreenUp {
 public:
  explicit ScreenUp(SCREEN* screen) : mScreen(screen) {}
  ~ScreenUp() {
    if (sRestore.up) {
      ::endwin();
      sRestore.up = 0;
    }
    for (std::size_t i = 0; i < sFatalCount; ++i) ::sigaction(sFatalSignals[i], &sPreviousActions[i], nullptr);
    ::delscreen(mScreen);
    if (sRestore.haveModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &sRestore.modes);
  }
  ScreenUp(const ScreenUp&) = delete;
  ScreenUp& operator=(const ScreenUp&) = delete;

 private:
  SCREEN* mScreen;
};

// The locale's character type for the run, so that curses writes UTF-8; the rest of
// the locale (number formats that the reports rely on) stays as it was.
class CharacterLocale {
 public:
  CharacterLocale() {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    mBefore = before != nullptr ? before : "C";
    std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    sUtf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  ~CharacterLocale() { std::setlocale(LC_CTYPE, mBefore.c_str()); }
  CharacterLocale(const CharacterLocale&) = delete;
  CharacterLocale& operator=(const CharacterLocale&) = delete;

 private:
  std::string mBefore;
};

int runTerminal(Session& session, const std::string& title) {
  std::fflush(stdout);
  std::fflush(stderr);
  CharacterLocale locale;
  sRestore.haveModes = ::tcgetattr(STDIN_FILENO, &sRestore.modes) == 0;
  SCREEN* screen = ::newterm(nullptr, stdout, stdin);
  const char* term = std::getenv("TERM");
  const std::string name = Session::printable(term != nullptr ? term : "");
  if (screen == nullptr) {
    std::fprintf(stderr, "[ERROR] The text-terminal interface does not know the terminal TERM=%s "
                 "(use --batch to run without one).\n", name.c_str());
    return 1;
  }
  ::set_term(screen);
  const char* cup = ::tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    ::endwin();
    ::delscreen(screen);
    if (sRestore.haveModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &sRestore.modes);
    std::fprintf(stderr, "[ERROR] The text-terminal interface cannot drive the terminal TERM=%s: "
                 "it cannot move the cursor (use --batch to run without one).\n", name.c_str());
    return 1;
  }
  sRestore.length = 0;
  appendCapability("sgr0");
  appendCapability("cnorm");
  appendCapability("rmkx");
  appendCapability("rmcup");
  sRestore.up = 1;
  if (!sRestore.atexitInstalled) {
    std::atexit(atExit);
    sRestore.atexitInstalled = true;
  }
  // Outlives the screen: the handlers that may run on it are put back first.
  const SignalStack signalStack;
  ScreenUp up(screen);
  for (std::size_t i = 0; i < sFatalCount; ++i) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sFatalSignals[i], &action, &sPreviousActions[i]);
  }
  ::cbreak();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::nodelay(stdscr, TRUE);
  ::set_escdelay(25);
  ::curs_set(0);

  Screen view(session, title);
  return view.run();
}

int runTerminalEntry(Session* session, const char* title) {
  return runTerminal(*session, title != nullptr ? title : "");
}

constexpr Modules::CursesModuleTable kTable{Modules::kCursesModuleVersion, runTerminalEntry};

}  // namespace

}  // namespace Orvane::Runner::Detail

/// The module's entry (Modules::kModuleEntry); liborvane calls it when the text runner
/// starts.
extern "C" ORVANE_API const void* orvane_module_entry(unsigned hostVersion) {
  using namespace Orvane::Modules;
  return hostVersion == kCursesModuleVersion ? &Orvane::Runner::Detail::kTable : nullptr;
}
