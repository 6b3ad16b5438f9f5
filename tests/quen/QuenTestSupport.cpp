#include "QuenTestSupport.h"

#include <orvane/bus/quen.h>

#include "Channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace Orvane::TestSupport {

namespace {

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& outPath, const std::string& errPath, int maxFds = 0) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& entry : env) {
    if (entry.second.empty())
      ::unsetenv(entry.first.c_str());
    else
      ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
  }
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
  if (maxFds > 0) {
    const rlimit limit{static_cast<rlim_t>(maxFds), static_cast<rlim_t>(maxFds)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
  }
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

std::string scratch(const std::string& name) {
  static int counter = 0;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return std::string(runtime != nullptr ? runtime : "/tmp") + "/" + name + "." +
         std::to_string(::getpid()) + "." + std::to_string(++counter);
}

}  // namespace

std::string busProgram(const std::string& name) {
  return std::string(ORVANE_TEST_BIN_DIR) + "/" + name;
}

ProgramRun runProgram(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  const std::string outPath = scratch("out");
  const std::string errPath = scratch("err");
  ProgramRun run;
  const pid_t pid = spawn(args, env, outPath, errPath);
  if (pid < 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = decodeStatus(status);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return run;
}

ForegroundDaemon::ForegroundDaemon(std::string socketPath, int maxFds)
    : mSocketPath(std::move(socketPath)), mLogPath(scratch("quend-log")) {
  mPid = spawn({busProgram("quend"), "--foreground", "--socket", mSocketPath}, {}, "/dev/null",
               mLogPath, maxFds);
}

ForegroundDaemon::~ForegroundDaemon() {
  stop();
  ::unlink(mLogPath.c_str());
}

bool ForegroundDaemon::waitReady() {
  for (int i = 0; i < 500; ++i) {
    const int fd = Quen::connectTo(mSocketPath);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    int status;
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int ForegroundDaemon::stop() {
  if (mPid <= 0) return -1;
  ::kill(mPid, SIGTERM);
  int status = 0;
  while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
  }
  mPid = -1;
  return decodeStatus(status);
}

std::string ForegroundDaemon::log() const { return readFile(mLogPath); }

long ForegroundDaemon::cpuTicks() const {
  const std::string stat = readFile("/proc/" + std::to_string(mPid) + "/stat");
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

bool ForegroundDaemon::waitForLog(const std::string& text) const {
  for (int i = 0; i < 200; ++i) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void stopSandboxDaemon() {
  const char* socket = std::getenv("QUEN_SOCKET");
  if (socket == nullptr || !pathExists(socket)) return;
  runProgram({busProgram("quenctl"), "stop"});
}

int countOpenFds() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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
