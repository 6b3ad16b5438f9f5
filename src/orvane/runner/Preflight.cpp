/*
 * Checks the bus, the design environment and the Perl side in turn, and prints a line for each
 * result as soon as it is known. One Checks object passes through all the steps; it carries the
 * output stream, the time limit and the failure flag that decides the return value. When a step
 * fails, the checks that depend on it are reported as skipped, while the independent ones still
 * run. The design environment is launched as a bus peer and killed afterwards, and Perl modules
 * are loaded in a forked child that reports through a pipe.
 */
#include <orvane/runner/Preflight.h>

#include <orvane/Config.h>
#include <orvane/invksvc/detail/Link.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/ReportFile.h>
#include <orvane/utils/StringUtils.h>
#include <quen/quen.h>

#include <Fd.h>

#if ORVANE_WITH_PERL
#include <orvane/invksvc/PerlScript.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace Orvane::Runner {

namespace {

using Clock = std::chrono::steady_clock;
using Detail::escapeControls;

using InvkSvc::detail::kProgram;
using InvkSvc::detail::kProgramOptions;
using InvkSvc::detail::kProgramVariable;
using InvkSvc::detail::millisecondsUntil;
// Sent in the DO_SCRIPT request and looked for in the SCRIPT_RESULT or SCRIPT_ERROR that comes
// back, so both uses must share it.
const char kToken[] = "preflight";
const char kTimeoutVariable[] = "ORVANE_PREFLIGHT_TIMEOUT";

std::string milliseconds(Clock::duration elapsed) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f ms",
                std::chrono::duration<double, std::milli>(elapsed).count());
  return text;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// Formats the report lines and remembers whether a check failed. The flag is set by fail() and
// never cleared; skip() leaves it alone, so a skip by itself does not change the exit code.
class Checks {
 public:
  Checks(std::FILE* out, double timeout) : mOut(out), mTimeout(timeout) {}

  void ok(const std::string& what, const std::string& detail) { line("[ok] " + what + ": " + detail); }
  void fail(const std::string& what, const std::string& reason) {
    mFailed = true;
    line("[FAIL] " + what + ": " + reason);
  }
  void skip(const std::string& what, const std::string& reason) { line("[skip] " + what + ": " + reason); }

  // Counts from the moment of the call, so take it right before the wait it bounds. Two waits with
  // a call each get the full limit each; 2.5 seconds becomes 2500 ms.
  Clock::time_point deadline() const {
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(mTimeout * 1000));
  }
  std::string limit() const { return secondsText(mTimeout); }
  bool failed() const { return mFailed; }

 private:
  void line(const std::string& text) {
    std::fprintf(mOut, "%s\n", text.c_str());
    // Flushed per line, so finished checks can be read while a later one is still waiting.
    std::fflush(mOut);
  }
  std::FILE* mOut;
  double mTimeout;
  bool mFailed = false;
};

void checkBus(Checks& checks) {
  const std::string socket = escapeControls(quen_socket_path());
  if (quen_fd() < 0) {
    checks.fail("bus", "the application is not connected (socket " + socket + ")");
    return;
  }
  // The round trip is bounded by the bus library itself (a few seconds).
  const Clock::time_point start = Clock::now();
  // Zero means failure for both calls, and the second is not tried after the first fails, so the
  // error text belongs to the call that failed.
  if (quen_set_status(0, "Preflight") == 0 || quen_send_status_to_daemon(0) == 0) {
    checks.fail("bus", escapeControls(quen_last_error()) + " (socket " + socket + ")");
    return;
  }
  checks.ok("bus", "connected to the daemon at " + socket + ", status round trip " +
                       milliseconds(Clock::now() - start));
}

// Waits on `connection` for a message of `wanted` until `deadline`; answers the
// completions of the design environment on the way, as the link does. False with a
// reason when it does not come.
bool awaitAnswer(int connection, Clock::time_point deadline, const Checks& checks, bool completion,
                 int& category, std::string& text, std::string& reason) {
  char buffer[QUEN_WAIT_BUFFER_SIZE];
  for (;;) {
    // Negative is a timeout, zero a broken connection, anything else a message. The remaining time
    // is worked out anew on each turn, so a stream of unrelated messages cannot stretch the
    // deadline.
    const int waited = quen_wait_timeout(connection, &category, buffer, millisecondsUntil(deadline));
    if (waited < 0) {
      reason = "no answer within " + checks.limit() + " (" + kTimeoutVariable + " sets the limit)";
      return false;
    }
    if (waited == 0) {
      reason = "the connection failed: " + escapeControls(quen_last_error());
      return false;
    }
    // Ensures a terminator before the buffer is read as a C string.
    buffer[sizeof buffer - 1] = '\0';
    text = buffer;
    if (category == QUEN_CAT_PEER_GONE) {
      reason = "the program exited";
      return false;
    }
    if (completion && category == QUEN_CAT_REQUEST) {
      // The link answers every completion; a real design environment may wait for it.
      quen_send_msg(connection, QUEN_CAT_REPLY, buffer, 0);
      // An error completion counts as well: the aim is to see the program answer, not the script
      // succeed. Completions for other tokens are answered above and waited past.
      if (text.rfind(std::string("SCRIPT_RESULT ") + kToken, 0) == 0 ||
          text.rfind(std::string("SCRIPT_ERROR ") + kToken, 0) == 0)
        return true;
      continue;
    }
    // Both kinds of reply end the wait with true; the caller tells them apart by `category`.
    if (!completion && (category == QUEN_CAT_REPLY || category == QUEN_CAT_NEGATIVE_REPLY)) return true;
    // Reached only while waiting for a reply; requests that arrive meanwhile are refused rather
    // than left unanswered.
    if (category == QUEN_CAT_REQUEST) quen_send_msg(connection, QUEN_CAT_NEGATIVE_REPLY, buffer, 0);
  }
}

// The start script in the places the design-environment link looks, in its order.
std::string findStartScript() {
  // The returned pointer is owned here. Null becomes an empty string, which the caller takes as
  // "not found".
  const std::unique_ptr<std::string> found{InvkSvc::detail::findStartScript()};
  return found ? *found : std::string();
}

void checkDesignEnvironment(Checks& checks) {
  const char* configured = std::getenv(kProgramVariable);
  // A variable that is set but empty counts as unset, so the default program is used and the
  // failure text does not name the variable.
  const bool fromVariable = configured != nullptr && *configured != '\0';
  const std::string program = fromVariable ? configured : kProgram;
  const std::string shown = escapeControls(program);
  const std::string startScript = findStartScript();
  const std::string scriptCheck = "start script";

  char path[PATH_MAX + 1];
  // Nothing has been launched yet, so this exit needs no quen_kill. The two skips keep a line in
  // the report for each check that depends on the program.
  if (quen_find_program(program.c_str(), path, sizeof path) == 0) {
    checks.fail("design environment", escapeControls(quen_last_error()) +
                                          (fromVariable ? " (from ORVANE_PDE_PROGRAM)" : ""));
    checks.skip("design environment starts", "no program to start");
    checks.skip(scriptCheck, "no design environment to load it");
    return;
  }
  checks.ok("design environment", shown + " is " + escapeControls(path));

  int connection = -1;
  char error[QUEN_ERROR_BUFFER_SIZE] = "";
  // Taken before the launch, so the time reported includes the program's start and not just its
  // answer.
  const Clock::time_point start = Clock::now();
  if (quen_invoke(&connection, program.c_str(), "", kProgramOptions, 0, error, "") == 0) {
    error[sizeof error - 1] = '\0';
    checks.fail("design environment starts", escapeControls(error));
    checks.skip(scriptCheck, "no design environment to load it");
    return;
  }
  // An empty script needs no start script, and any completion shows the program up.
  const std::string ping = std::string("DO_SCRIPT ") + kToken + " ";
  int category = 0;
  std::string text, reason;
  const bool up = quen_send_msg(connection, QUEN_CAT_REQUEST, ping.c_str(), 0) != 0 &&
                  awaitAnswer(connection, checks.deadline(), checks, true, category, text, reason);
  if (!up) {
    // awaitAnswer gives a reason whenever it returns false, so an empty one means that the send
    // itself failed.
    checks.fail("design environment starts", reason.empty() ? "cannot send to it" : reason);
    checks.skip(scriptCheck, "no design environment to load it");
  } else {
    checks.ok("design environment starts", "answered after " + milliseconds(Clock::now() - start));
    if (startScript.empty()) {
      checks.fail(scriptCheck,
                  "no Orvane.tov (or .ovt) in $HOME/zerith/orvane/tov, "
                  "$ZERITH_DIR/custom/orvane/tov or $ZERITH_DIR/orvane/tov" +
                      std::string(std::getenv("ZERITH_DIR") == nullptr ? " (ZERITH_DIR is unset)" : ""));
    } else {
      // The path is escaped twice for different readers: here as a string literal inside the
      // script command, below for the report line.
      const std::string load = "TOV load( \"" + Utils::escapeString(startScript) + "\" );";
      const std::string where = escapeControls(startScript);
      // The length is tested first, so the cast to int is made only for a size within
      // QUEN_MAX_TEXT.
      if (load.size() > QUEN_MAX_TEXT ||
          quen_send_msg(connection, QUEN_CAT_REQUEST, load.data(), static_cast<int>(load.size())) == 0) {
        checks.fail(scriptCheck, where + ": cannot ask the design environment to load it");
      } else if (!awaitAnswer(connection, checks.deadline(), checks, false, category, text, reason)) {
        checks.fail(scriptCheck, where + ": " + reason);
      } else if (category == QUEN_CAT_NEGATIVE_REPLY) {
        checks.fail(scriptCheck, where + " does not load: " + escapeControls(text));
      } else {
        checks.ok(scriptCheck, where + " loaded");
      }
    }
  }
  // Every path after a successful quen_invoke comes through here. An early return added above
  // would leave the program running.
  quen_kill(connection);
}

#if ORVANE_WITH_PERL

// Accepts identifiers joined by "::". For "Foo::Bar" the first part ends at 3, the next starts at
// 5 and ends at 8, the full size. "Foo::" leaves the loop without a last part and is refused, as
// are "Foo:Bar" and "1Foo". perlProbe puts the names between quotes without escaping, so it relies
// on this check.
bool perlModuleName(const std::string& name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) ++i;
    if (i == start || std::isdigit(static_cast<unsigned char>(name[start]))) return false;
    if (i == name.size()) return true;
    if (name.compare(i, 2, "::") != 0) return false;
    i += 2;
  }
  return false;
}

// The Perl side: one line per module, "ok NAME" or "fail NAME REASON", after a first
// line "runtime VERSION". Names reach Perl only as checked, quoted strings.
std::string perlProbe(const std::vector<std::string>& modules) {
  std::string list;
  for (const std::string& module : modules) list += (list.empty() ? "'" : ", '") + module + "'";
  // Each failure reason is cut to its first line, because checkPerl matches lines to modules by
  // position. An empty module list still yields the "runtime" line.
  return "sub orvane_preflight {\n"
         "  my @lines = (\"runtime \" . sprintf('%vd', $^V));\n"
         "  my @modules = (" + list + ");\n"
         "  for my $module (@modules) {\n"
         "    (my $file = \"$module.pm\") =~ s{::}{/}g;\n"
         "    if (eval { require $file; 1 }) { push @lines, \"ok $module\"; next; }\n"
         "    my $why = $@;\n"
         "    $why =~ s/\\n.*//s;\n"
         "    $why =~ s/ \\(\\@INC[^)]*\\)//;\n"
         "    $why =~ s/ at \\S+ line \\d+\\.?$//;\n"
         "    push @lines, \"fail $module $why\";\n"
         "  }\n"
         "  return join(\"\\n\", @lines);\n"
         "}\n"
         "1;\n";
}

// Runs the probe in a child process, so that a module that hangs while it loads, or
// takes the process down, costs only the child; the child is always reaped.
bool runPerlProbe(const std::string& source, Clock::time_point deadline, std::string& output,
                  std::string& reason) {
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is taken; unset, empty or relative falls back to /tmp.
  std::string pathText = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") +
                         "/orvane-preflight-XXXXXX.pl";
  char* scriptPath = pathText.data();
  // mkstemps replaces the X characters in place, so `scriptPath` then holds the real name and
  // `pathText` must not change while it is in use. The 3 is the length of ".pl".
  Quen::Fd script(::mkstemps(scriptPath, 3));
  if (!script) {
    reason = std::string("cannot write the probe script: ") + std::strerror(errno);
    return false;
  }
  const bool written = Detail::writeAll(script.get(), source);
  script.reset();
  Quen::Fd readEnd, writeEnd;
  if (!written || !Quen::makePipe(readEnd, writeEnd, O_CLOEXEC)) {
    reason = std::string("cannot prepare the probe: ") + std::strerror(errno);
    ::unlink(scriptPath);
    return false;
  }
  // Flushes all output streams before the fork, so that buffered text does not exist in both
  // processes and come out twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    reason = std::string("cannot start the probe: ") + std::strerror(errno);
    ::unlink(scriptPath);
    return false;
  }
  if (child == 0) {
    readEnd.reset();
    std::string lines;
    {
      // The inner block destroys this object before the result is sent; _exit below runs no
      // destructors.
      InvkSvc::PerlScript perl(scriptPath);
      lines = perl.evalStr("orvane_preflight");
    }
    Detail::writeAll(writeEnd.get(), lines);
    // No exit handlers: they belong to the parent, which goes on running.
    ::_exit(0);
  }
  // The parent's copy of the write end has to go, or the read below would never see the end of the
  // pipe after the child exits.
  writeEnd.reset();
  bool ended = false;
  for (;;) {
    pollfd poller{readEnd.get(), POLLIN, 0};
    // The time left is computed inside the lambda, so a retry after a signal does not start the
    // limit over. A timeout or a poll error leaves `ended` false.
    const int ready = Quen::retryOnEintr([&] { return ::poll(&poller, 1, millisecondsUntil(deadline)); });
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = Quen::retryOnEintr([&] { return ::read(readEnd.get(), buffer, sizeof buffer); });
    if (n <= 0) {
      ended = true;
      break;
    }
    // The child's text may arrive in pieces, so it is collected until the pipe closes.
    output.append(buffer, static_cast<std::size_t>(n));
  }
  // The kill must come before waitpid, which would otherwise block on a child that hangs.
  if (!ended) {
    ::kill(child, SIGKILL);
    reason = "no answer within the time limit";
  }
  int status = 0;
  Quen::retryOnEintr([&] { return ::waitpid(child, &status, 0); });
  ::unlink(scriptPath);
  // A closed pipe alone is no success: a module can end the process before the lines are written,
  // so the exit status has to be zero too.
  if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    reason = WIFSIGNALED(status) ? "the probe died of signal " + std::to_string(WTERMSIG(status))
                                 : "the probe failed";
    return false;
  }
  return ended;
}

void checkPerl(Checks& checks, const std::vector<std::string>& modules) {
  // Bad names are kept out of the probe but still get their own failure line below, in the order
  // given.
  std::vector<std::string> valid;
  for (const std::string& module : modules)
    if (perlModuleName(module)) valid.push_back(module);
  std::string output, reason;
  const Clock::time_point start = Clock::now();
  const bool ran = runPerlProbe(perlProbe(valid), checks.deadline(), output, reason);
  if (!ran || output.rfind("runtime ", 0) != 0) {
    checks.fail("Perl runtime", ran ? "no interpreter could be started" : reason);
    for (const std::string& module : modules)
      checks.skip("Perl module " + escapeControls(module), "no Perl runtime to load it");
    return;
  }
  std::vector<std::string> lines;
  // Splits at line feeds and keeps the last piece even when it is empty, so `lines` has at least
  // one element.
  for (std::size_t at = 0; at <= output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  checks.ok("Perl runtime", "an interpreter starts (Perl " + escapeControls(lines[0].substr(8)) +
                                ", " + milliseconds(Clock::now() - start) + ")");
  std::size_t next = 1;
  for (const std::string& module : modules) {
    const std::string what = "Perl module " + escapeControls(module);
    if (!perlModuleName(module)) {
      checks.fail(what, "not a module name");
      continue;
    }
    const std::string line = next < lines.size() ? lines[next++] : std::string();
    if (line == "ok " + module) {
      checks.ok(what, "loads");
    } else if (line.rfind("fail " + module + " ", 0) == 0) {
      // The 6 covers "fail " and the space after the name. In "fail A why" the reason starts at 6
      // + 1 = 7.
      checks.fail(what, escapeControls(line.substr(6 + module.size())));
    } else {
      checks.fail(what, "the probe gave no answer for it");
    }
  }
}

#endif

}  // namespace

int runPreflight(const PreflightOptions& options, std::FILE* out) {
  // The limit from the environment variable takes precedence; the option is the value to use
  // without it.
  Checks checks(out, InvkSvc::detail::secondsFromEnvironment(kTimeoutVariable, options.timeoutSeconds));
  checkBus(checks);
  checkDesignEnvironment(checks);
#if ORVANE_WITH_PERL
  checkPerl(checks, options.perlModules);
#else
  checks.skip("Perl", "this build has no Perl support");
#endif
  return checks.failed() ? 1 : 0;
}

}  // namespace Orvane::Runner
