#include "QuenTestSupport.h"

#include <quen/quen.h>

#include "Channel.h"
#include "Printable.h"
#include "ProcessWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Orvane::TestSupport {

namespace {

ChildOptions withDescriptorLimit(int maxFds) {
  ChildOptions options;
  options.descriptorLimit = maxFds;
  return options;
}

}  // namespace

ForegroundDaemon::ForegroundDaemon(std::string socketPath, int maxFds)
    : mSocketPath(std::move(socketPath)),
      mDaemon({busProgram("quend"), "--foreground", "--socket", mSocketPath},
              withDescriptorLimit(maxFds)) {}

ForegroundDaemon::~ForegroundDaemon() { stop(); }

bool ForegroundDaemon::waitReady() {
  // The daemon writes this line once its socket accepts connections.
  return waitForLogWithin("listening on " + Quen::printable(mSocketPath), std::chrono::seconds(10));
}

int ForegroundDaemon::stop() {
  if (mStopped || !mDaemon.started()) return -1;
  mStopped = true;
  return mDaemon.stop(SIGTERM).status;
}

long ForegroundDaemon::cpuTicks() const {
  const std::string stat = readFile("/proc/" + std::to_string(pid()) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3, utime field 14 and stime field 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::atol(field.c_str());
    if (index == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

bool ForegroundDaemon::openLog() const {
  if (mLogFd) return true;
  // The daemon's standard error as a descriptor of this process, so that each look
  // reads only what was added since the last one. Until the child has set it up, its
  // descriptor 2 is still this process's own.
  const std::string fd = "/proc/" + std::to_string(pid()) + "/fd/2";
  char target[256];
  const ssize_t length = ::readlink(fd.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  if (std::strstr(target, "child-stderr") == nullptr) return false;
  mLogFd.reset(::open(fd.c_str(), O_RDONLY | O_CLOEXEC));
  return static_cast<bool>(mLogFd);
}

bool ForegroundDaemon::waitForLog(const std::string& text) const {
  return waitForLogWithin(text, std::chrono::seconds(2));
}

bool ForegroundDaemon::waitForLogWithin(const std::string& text,
                                        std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (openLog()) {
      char chunk[4096];
      ssize_t got;
      while ((got = Quen::retryOnEintr([&] {
                return ::pread(mLogFd.get(), chunk, sizeof chunk, static_cast<off_t>(mLogSeen));
              })) > 0) {
        mLogSeen += static_cast<std::size_t>(got);
        mLogTail.append(chunk, static_cast<std::size_t>(got));
      }
      const std::size_t found = mLogTail.find(text);
      if (found != std::string::npos) {
        // A later wait looks only at what comes after this line.
        mLogTail.erase(0, found + text.size());
        return true;
      }
      // Only a partial match at the end can still grow into the text.
      if (mLogTail.size() > text.size()) mLogTail.erase(0, mLogTail.size() - text.size());
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The pause between looks ends at once if the daemon ends.
    if (waitForExit(pid(), 5)) return false;
  }
}

void stopSandboxDaemon() {
  const char* socket = std::getenv("QUEN_SOCKET");
  if (socket == nullptr || !pathExists(socket)) return;
  runProgram({busProgram("quenctl"), "stop"});
}

bool processExists(pid_t pid) { return pathExists("/proc/" + std::to_string(pid)); }

bool processRunning(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool pathExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : mName(name) {
  if (const char* old = std::getenv(name)) {
    mHad = true;
    mOld = old;
  }
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (mHad)
    ::setenv(mName.c_str(), mOld.c_str(), 1);
  else
    ::unsetenv(mName.c_str());
}

std::vector<BusMessage>& recordedMessages() {
  static std::vector<BusMessage> messages;
  return messages;
}

void recordingCallback(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  if (quen_recv_msg(connection, &category, text) != 0)
    recordedMessages().push_back(BusMessage{connection, category, text});
}

}  // namespace Orvane::TestSupport
