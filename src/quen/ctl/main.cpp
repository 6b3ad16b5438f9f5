// quenctl: talks to the user's message daemon.
//   quenctl [--socket PATH] list | watch [--interval=SECONDS] | ping | stop | terminate PID
// Exit status: 0 done, 1 usage, 2 no daemon, 3 refused by the daemon, 4 protocol error.
#include "Channel.h"
#include "Fd.h"
#include "Frame.h"
#include "Paths.h"
#include "Printable.h"
#include "Request.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char* const USAGE =
    "usage: quenctl [--socket PATH] list | watch [--interval=SECONDS] | ping | stop | terminate PID\n";
constexpr int TIMEOUT_MS = 5000;

enum Status { OK = 0, USAGE_ERROR = 1, NO_DAEMON = 2, REFUSED = 3, PROTOCOL = 4 };

struct Answer {
  bool received = false;
  bool accepted = false;
  std::string text;
  std::vector<std::string> entries;
};

/// Waits for the daemon's answer to one request; listing lines come before it.
Answer await(int fd) {
  Answer answer;
  Quen::FrameBuffer buffer;
  for (;;) {
    pollfd poller{fd, POLLIN, 0};
    if (Quen::retryOnEintr([&] { return ::poll(&poller, 1, TIMEOUT_MS); }) <= 0) return answer;
    Quen::DecodedFrame frame;
    const Quen::Received got = Quen::receiveFrame(fd, false, buffer, frame);
    if (got == Quen::Received::CLOSED) return answer;
    if (got != Quen::Received::FRAME) continue;
    const std::string text(frame.text, frame.length);
    if (frame.category == Quen::CTL_ENTRY) {
      answer.entries.push_back(text);
    } else if (frame.category == Quen::CTL_ACK || frame.category == Quen::CTL_NAK) {
      answer.received = true;
      answer.accepted = frame.category == Quen::CTL_ACK;
      answer.text = text;
      return answer;
    }
  }
}

std::string formatTime(long long since) {
  const std::time_t when = static_cast<std::time_t>(since);
  std::tm local;
  if (::localtime_r(&when, &local) == nullptr) return std::to_string(since);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

int printList(const Answer& answer) {
  std::printf("%-8s %-20s %-24s %s\n", "PID", "PROGRAM", "STATUS", "CONNECTED SINCE");
  for (const std::string& line : answer.entries) {
    Quen::ListEntry entry;
    if (!Quen::parseEntry(line.data(), line.size(), entry)) {
      std::fprintf(stderr, "quenctl: unreadable listing line from the daemon\n");
      return PROTOCOL;
    }
    std::printf("%-8d %-20s %-24s %s\n", entry.pid, entry.program.c_str(), entry.status.c_str(),
                formatTime(entry.since).c_str());
  }
  return OK;
}

/// A connection to the daemon on `socketPath`, checked to belong to this user; else an
/// empty one, with the line to show and the exit status that goes with it.
Quen::Fd connectToDaemon(const std::string& socketPath, std::string& trouble, int& status) {
  const std::string shown = Quen::printable(socketPath);
  Quen::Fd fd(Quen::connectTo(socketPath));
  if (!fd) {
    const int reason = errno;
    trouble = reason == ENOENT || reason == ECONNREFUSED
                  ? "quenctl: no daemon is running on " + shown
                  : "quenctl: cannot reach the daemon on " + shown + ": " + std::strerror(reason);
    status = NO_DAEMON;
    return fd;
  }
  unsigned uid = 0;
  int daemonPid = 0;
  if (!Quen::peerCredentials(fd.get(), uid, daemonPid) || uid != ::geteuid()) {
    trouble = "quenctl: the daemon on " + shown + " belongs to another user";
    status = REFUSED;
    fd.reset();
  }
  return fd;
}

/// The connection of a watch: the daemon tells it of every change to the listing.
Quen::Fd openWatch(const std::string& socketPath, std::string& trouble) {
  int status = OK;
  Quen::Fd fd = connectToDaemon(socketPath, trouble, status);
  if (fd && (!Quen::sendFrame(fd.get(), Quen::CTL_WATCH, nullptr, 0) || !await(fd.get()).accepted)) {
    trouble = "quenctl: the daemon on " + Quen::printable(socketPath) + " did not answer";
    fd.reset();
  }
  return fd;
}

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point when) {
  const long long left =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return left <= 0 ? 0 : left > 86400000 ? 86400000 : static_cast<int>(left);
}

/// `list` again and again until SIGINT or SIGTERM, which end it with status 0: as soon
/// as the daemon says the listing changed (but not more often than every tenth of a
/// second, or the interval when that is shorter), and every `interval` seconds besides.
/// The signals are taken through a descriptor between two listings, so a listing is
/// never cut in half. On a terminal each listing replaces the last one on the alternate
/// screen, which is left again at the end; elsewhere the listings follow each other,
/// separated by an empty line. A daemon that is not (yet) running is said in place of
/// the listing, and the watch goes on.
int watch(const std::string& socketPath, double interval) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigset_t previous;
  if (::sigprocmask(SIG_BLOCK, &stops, &previous) != 0) return PROTOCOL;
  const Quen::Fd signals(::signalfd(-1, &stops, SFD_CLOEXEC));
  if (!signals) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return PROTOCOL;
  }
  const bool screen = ::isatty(STDOUT_FILENO) == 1;
  if (screen) std::fputs("\033[?1049h", stdout);
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
  const auto gap = std::min<Clock::duration>(period, std::chrono::milliseconds(100));
  Quen::Fd daemon;
  bool stopped = false;
  for (int listings = 0; !stopped; ++listings) {
    if (screen) std::fputs("\033[H\033[2J", stdout);
    else if (listings > 0) std::fputs("\n", stdout);
    std::string trouble;
    if (!daemon) daemon = openWatch(socketPath, trouble);
    Answer answer;
    if (daemon && (!Quen::sendFrame(daemon.get(), Quen::CTL_LIST, nullptr, 0) ||
                   !(answer = await(daemon.get())).received || !answer.accepted)) {
      trouble = "quenctl: the daemon on " + Quen::printable(socketPath) + " did not answer";
      daemon.reset();
    }
    if (daemon)
      printList(answer);
    else
      std::printf("%s\n", trouble.c_str());
    // A reader that has gone away ends the watch as an interrupt would.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) break;

    const auto listed = Clock::now();
    auto next = listed + period;
    for (;;) {
      pollfd waited[2] = {{signals.get(), POLLIN, 0}, {daemon ? daemon.get() : -1, POLLIN, 0}};
      if (Quen::retryOnEintr([&] { return ::poll(waited, 2, msUntil(next)); }) <= 0) break;
      if (waited[0].revents != 0) {
        // Taken, so that it is not delivered once the mask is restored.
        signalfd_siginfo taken;
        (void)Quen::retryOnEintr([&] { return ::read(signals.get(), &taken, sizeof taken); });
        stopped = true;
        break;
      }
      Quen::FrameBuffer buffer;
      Quen::DecodedFrame frame;
      const Quen::Received got = Quen::receiveFrame(daemon.get(), false, buffer, frame);
      if (got == Quen::Received::CLOSED) {
        daemon.reset();
        next = std::min(next, listed + gap);
      } else if (got == Quen::Received::FRAME && frame.category == Quen::CTL_CHANGED) {
        next = std::min(next, listed + gap);
      }
    }
  }
  if (screen) {
    std::fputs("\033[?1049l", stdout);
    std::fflush(stdout);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return OK;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string socketPath;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (Quen::takeSocketOption(argc, argv, i, socketPath)) {
      // An empty path would quietly mean the default socket.
      if (socketPath.empty()) {
        std::fprintf(stderr, "quenctl: --socket needs a path\n%s", USAGE);
        return USAGE_ERROR;
      }
    } else if (arg == "--help") {
      std::fputs(USAGE, stdout);
      return OK;
    } else {
      words.push_back(arg);
    }
  }
  if (socketPath.empty()) socketPath = Quen::defaultSocketPath();

  int category = 0;
  std::string text;
  const std::string command = words.empty() ? std::string() : words[0];
  if (command == "watch") {
    double interval = 1;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      const char* value = word.rfind("--interval=", 0) == 0 ? word.c_str() + 11 : nullptr;
      // Plain decimal seconds: strtod alone would also take blanks, signs, hexadecimal
      // and exponents.
      const bool plain = value != nullptr && *value != '\0' &&
                         std::strspn(value, "0123456789.") == std::strlen(value) &&
                         std::strchr(value, '.') == std::strrchr(value, '.') && std::strcmp(value, ".") != 0;
      char* end = nullptr;
      if (plain) interval = std::strtod(value, &end);
      if (!plain || *end != '\0' || !std::isfinite(interval) ||
          interval < 0.01 || interval > 86400) {
        std::fprintf(stderr, "quenctl: watch takes --interval=SECONDS (0.01 to 86400), not: %s\n",
                     Quen::printable(word).c_str());
        return USAGE_ERROR;
      }
    }
    return watch(socketPath, interval);
  }
  if ((command == "list" || command == "ping" || command == "stop") && words.size() == 1) {
    category = command == "list"   ? Quen::CTL_LIST
               : command == "ping" ? Quen::CTL_PING
                                   : Quen::CTL_STOP;
  } else if (command == "terminate" && words.size() == 2) {
    int pid = 0;
    if (!Quen::parsePid(words[1].data(), words[1].size(), pid)) {
      std::fprintf(stderr, "quenctl: not a process id: %s\n", Quen::printable(words[1]).c_str());
      return USAGE_ERROR;
    }
    category = Quen::CTL_TERMINATE;
    text = words[1];
  } else {
    if (!command.empty() && command != "list" && command != "ping" && command != "stop" &&
        command != "terminate")
      std::fprintf(stderr, "quenctl: unknown command: %s\n", Quen::printable(command).c_str());
    std::fputs(USAGE, stderr);
    return USAGE_ERROR;
  }

  std::string trouble;
  int status = OK;
  Quen::Fd fd = connectToDaemon(socketPath, trouble, status);
  if (!fd) {
    std::fprintf(stderr, "%s\n", trouble.c_str());
    return status;
  }
  if (!Quen::sendFrame(fd.get(), category, text.data(), text.size())) {
    std::fprintf(stderr, "quenctl: cannot send to the daemon: %s\n", std::strerror(errno));
    return NO_DAEMON;
  }
  const Answer answer = await(fd.get());
  if (command == "stop" && answer.accepted) {
    // The daemon closes every connection as its last act; wait for that.
    Quen::FrameBuffer buffer;
    Quen::DecodedFrame frame;
    pollfd poller{fd.get(), POLLIN, 0};
    while (Quen::retryOnEintr([&] { return ::poll(&poller, 1, TIMEOUT_MS); }) > 0 &&
           Quen::receiveFrame(fd.get(), false, buffer, frame) != Quen::Received::CLOSED) {
    }
  }
  fd.reset();
  if (!answer.received) {
    std::fprintf(stderr, "quenctl: the daemon on %s did not answer\n",
                 Quen::printable(socketPath).c_str());
    return PROTOCOL;
  }
  if (!answer.accepted) {
    std::fprintf(stderr, "quenctl: %s\n", answer.text.c_str());
    return REFUSED;
  }
  if (command == "list") return printList(answer);
  if (command == "ping") std::printf("quend is running (pid %s)\n", answer.text.c_str());
  if (command == "stop") std::printf("quend stopped\n");
  if (command == "terminate") std::printf("sent terminate to pid %s\n", answer.text.c_str());
  return OK;
}
