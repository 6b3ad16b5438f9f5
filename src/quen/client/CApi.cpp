// libquen's C interface: the functions of <quen/quen.h> over the one process-wide Bus.
// Everything runs on the caller's thread; the only blocking points are the polls in
// quen_wait and quen_recv_read_and_parse_message (or, for a quen_wait with one peer
// open, the read of that peer), the short synchronous exchanges with the daemon, and
// the grace period of quen_kill.
#include <quen/quen.h>

#include "Autostart.h"
#include "Bus.h"
#include "Channel.h"
#include "Fd.h"
#include "Frame.h"
#include "Paths.h"
#include "PeerLaunch.h"
#include <Printable.h>
#include "Wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quen::Bus;
using Quen::Fd;

std::unique_ptr<Bus> sBus;
QuenCallback sCallback = nullptr;
// Changes with every init and deinit, so that code resuming after a callback can tell
// that the callback ended the bus (quen_deinit) and must not touch it any more.
unsigned sGeneration = 0;
std::string sLastError;
// The socket of the bus in use, for quen_socket_path; empty while there is none.
std::string sSocketPath;
std::string sSocketPathShown;

/// Records why a call failed; returns `result` for the caller to hand on.
int fail(int result, std::string reason) {
  sLastError = std::move(reason);
  return result;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int timeoutResult(int timeoutMs) {
  return fail(-1, "timed out after " + std::to_string(timeoutMs) + " ms");
}

/// The reason of a failed send on `connection`.
std::string sendFailure(int connection) {
  if (sBus->find(connection) == nullptr) return "no connection " + std::to_string(connection);
  return errnoText(("cannot send on connection " + std::to_string(connection)).c_str());
}

std::string baseName(const char* path) {
  if (path == nullptr || *path == '\0') return "unknown";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

void writeError(char* errorText, const std::string& reason) {
  if (errorText != nullptr) std::snprintf(errorText, QUEN_ERROR_BUFFER_SIZE, "%s", reason.c_str());
}

void dispatchFront() {
  const int connection = sBus->nextToDispatch();
  if (connection < 0) return;
  const uint64_t serial = sBus->frontSerial(connection);
  const unsigned generation = sGeneration;
  if (sCallback != nullptr) sCallback(connection);
  if (!sBus || sGeneration != generation) return;
  // A message that the callback left is dropped: kept, it would come back on every
  // later call and starve the messages behind it.
  sBus->dropFront(connection, serial);
}

/// The shared body of quen_wait and quen_wait_timeout.
int waitFor(int connection, int* category, char* text, int timeoutMs) {
  if (!sBus) return fail(0, "the bus is not initialized");
  if (category == nullptr || text == nullptr) return fail(0, "no buffer given");
  const long long deadline = timeoutMs < 0 ? -1 : Quen::nowMs() + timeoutMs;
  Quen::Delivery delivery{category, text, QUEN_WAIT_BUFFER_SIZE};
  for (;;) {
    // Only the queue is looked at here: what the socket holds, the poll below reports.
    if (sBus->take(connection, category, text, QUEN_WAIT_BUFFER_SIZE, false)) {
      sBus->syncWake();
      return 1;
    }
    Quen::Connection* peer = sBus->find(connection);
    if (peer == nullptr || !peer->fd) {
      sBus->syncWake();
      return fail(0, peer == nullptr ? "no connection " + std::to_string(connection)
                                     : "connection " + std::to_string(connection) + " has ended");
    }
    // A wait without limit that has only this peer to watch (besides the daemon, which
    // never waits for us) reads it straight away: the read itself sleeps until the
    // message comes, which saves the poll in front of it. With other peers open the
    // poll stays, so that one sending to us meanwhile is read and not held up.
    if (deadline < 0 && sBus->watchesOnly(connection)) {
      if (sBus->readOne(*peer, &delivery, true)) {
        if (delivery.done) {
          sBus->syncWake();
          return 1;
        }
        continue;
      }
    }
    int left = -1;
    if (deadline >= 0) {
      const long long remaining = deadline - Quen::nowMs();
      left = remaining > 0 ? static_cast<int>(remaining) : 0;
    }
    const int read = sBus->pump(left, connection, &delivery);
    if (delivery.done) {
      sBus->syncWake();
      return 1;
    }
    if (read == 0 && left == 0) {
      sBus->syncWake();
      return timeoutResult(timeoutMs);
    }
  }
}

int sendMessage(int connection, int category, const char* text, int length, int timeoutMs) {
  if (!sBus) return fail(0, "the bus is not initialized");
  if (length < 0 || (text == nullptr && length > 0)) return fail(0, "invalid text or length");
  const std::size_t size = length > 0        ? static_cast<std::size_t>(length)
                           : text != nullptr ? std::strlen(text)
                                             : 0;
  if (size > QUEN_MAX_TEXT)
    return fail(0, "text of " + std::to_string(size) + " bytes is longer than " +
                       std::to_string(QUEN_MAX_TEXT));
  const int sent = sBus->send(connection, category, text, size, timeoutMs);
  if (sent == 0) sLastError = sendFailure(connection);
  sBus->syncWake();
  return sent < 0 ? timeoutResult(timeoutMs) : sent;
}

// A program started with a standard descriptor closed would get the bus's descriptors
// there, and what it then writes to standard error would go to the daemon as frames.
// Those numbers are given to /dev/null first, as a daemon does with its own; they are
// left open for the process's life.
void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    const int opened = Quen::retryOnEintr([] { return ::open("/dev/null", O_RDWR); });
    if (opened >= 0 && opened != fd) Fd stray(opened);
  }
}

}  // namespace

extern "C" {

int quen_init(int* argc, char** argv, int* id) {
  if (sBus) return fail(0, "already initialized");
  if (argc == nullptr || *argc < 0 || (*argc > 0 && argv == nullptr))
    return fail(0, "invalid argument vector");
  std::string socketPath = Quen::defaultSocketPath();
  std::vector<char*> kept;
  // After "--" nothing is an option, this library's own neither.
  bool options = true;
  for (int i = 0; i < *argc; ++i) {
    const char* arg = argv[i];
    if (i > 0 && options && arg != nullptr && std::strcmp(arg, "--") == 0) options = false;
    const bool option = i > 0 && options && arg != nullptr;
    if (option && std::strcmp(arg, "--quen-socket") == 0) {
      if (i + 1 >= *argc || argv[i + 1] == nullptr || *argv[i + 1] == '\0')
        return fail(0, "--quen-socket needs a path");
      socketPath = argv[++i];
    } else if (option && std::strncmp(arg, "--quen-socket=", 14) == 0) {
      if (arg[14] == '\0') return fail(0, "--quen-socket needs a path");
      socketPath = arg + 14;
    } else {
      kept.push_back(argv[i]);
    }
  }
  occupyStandardDescriptors();

  // Every reason names the socket, so that a user can tell which daemon it is about.
  const auto initFailure = [&](const std::string& reason) {
    return fail(0, reason + " (socket " + Quen::printable(socketPath) + ")");
  };
  Fd parent = Quen::adoptParentFd();
  auto bus = std::make_unique<Bus>();
  if (!bus->open()) return initFailure(errnoText("cannot create the wake-up descriptors"));
  std::string reason;
  Fd daemon = Quen::connectDaemon(socketPath, reason);
  if (!daemon) return initFailure(reason);
  unsigned uid = 0;
  int daemonPid = 0;
  if (!Quen::peerCredentials(daemon.get(), uid, daemonPid))
    return initFailure(errnoText("cannot tell who serves the socket"));
  if (uid != ::geteuid())
    return initFailure("the daemon there belongs to uid " + std::to_string(uid) + ", not to " +
                       std::to_string(::geteuid()));
  if (!bus->addConnection(0, std::move(daemon), -1))
    return initFailure(errnoText("cannot watch the daemon connection"));
  if (!bus->control(Quen::CTL_HELLO, baseName(*argc > 0 ? argv[0] : nullptr), &reason))
    return initFailure("the daemon (pid " + std::to_string(daemonPid) +
                       ") did not take the connection: " + reason);
  if (parent) {
    const int number = Bus::newConnectionNumber();
    if (!bus->addConnection(number, std::move(parent), -1))
      return initFailure(errnoText("cannot watch the parent connection"));
    bus->mParent = number;
  }

  if (kept.size() != static_cast<std::size_t>(*argc)) {
    for (std::size_t i = 0; i < kept.size(); ++i) argv[i] = kept[i];
    argv[kept.size()] = nullptr;
    *argc = static_cast<int>(kept.size());
  }
  if (id != nullptr) *id = static_cast<int>(::getpid());
  sBus = std::move(bus);
  sBus->syncWake();
  sSocketPath = Quen::absolutePath(socketPath);
  ++sGeneration;
  sLastError.clear();
  return 1;
}

int quen_deinit(void) {
  sCallback = nullptr;
  if (!sBus) return fail(0, "the bus is not initialized");
  std::unique_ptr<Bus> bus = std::move(sBus);
  sSocketPath.clear();
  ++sGeneration;
  bus->shutdown();
  return 1;
}

void quen_set_callback(QuenCallback callback) { sCallback = callback; }

int quen_set_status(int connection, const char* status) {
  if (!sBus) return fail(0, "the bus is not initialized");
  if (connection != 0 || status == nullptr) return fail(0, "the status is for connection 0");
  sBus->mStatus = status;
  return 1;
}

int quen_send_status_to_daemon(int connection) {
  if (!sBus) return fail(0, "the bus is not initialized");
  if (connection != 0) return fail(0, "the status is for connection 0");
  std::string reason;
  const int result = sBus->control(Quen::CTL_STATUS, sBus->mStatus, &reason) ? 1 : 0;
  if (result == 0) sLastError = "the daemon did not take the status: " + reason;
  sBus->syncWake();
  return result;
}

int quen_post_status_to_daemon(int connection) {
  if (!sBus) return fail(0, "the bus is not initialized");
  if (connection != 0) return fail(0, "the status is for connection 0");
  const int result = sBus->post(Quen::CTL_STATUS, sBus->mStatus) ? 1 : 0;
  if (result == 0) sLastError = "the status could not be sent to the daemon";
  sBus->syncWake();
  return result;
}

int quen_recv_msg(int connection, int* category, char* text) {
  if (!sBus) return fail(0, "the bus is not initialized");
  if (category == nullptr || text == nullptr) return fail(0, "no buffer given");
  const bool taken = sBus->take(connection, category, text, QUEN_RECV_BUFFER_SIZE, true);
  sBus->syncWake();
  return taken ? 1 : fail(0, "no message waits on connection " + std::to_string(connection));
}

int quen_send_msg(int connection, int category, const char* text, int length) {
  return sendMessage(connection, category, text, length, -1);
}

int quen_send_msg_timeout(int connection, int category, const char* text, int length,
                          int timeout_ms) {
  return sendMessage(connection, category, text, length, timeout_ms < 0 ? -1 : timeout_ms);
}

int quen_invoke(int* connection, const char* program, const char* a, const char* options, int b,
                char* errorText, const char* c) {
  (void)a;
  (void)b;
  (void)c;
  if (errorText != nullptr) errorText[0] = '\0';
  const auto invokeFailure = [&](const std::string& reason) {
    writeError(errorText, reason);
    return fail(0, reason);
  };
  if (!sBus) return invokeFailure("the bus is not initialized");
  if (connection == nullptr || program == nullptr || *program == '\0')
    return invokeFailure("no program given");
  Fd fd;
  pid_t pid = -1;
  std::string error;
  if (!Quen::launchPeer(program, options, fd, pid, error)) return invokeFailure(error);
  const int number = Bus::newConnectionNumber();
  if (!sBus->addConnection(number, std::move(fd), pid)) {
    const std::string reason = errnoText("cannot watch the connection");
    Quen::killPeer(pid);
    return invokeFailure(reason);
  }
  *connection = number;
  return 1;
}

int quen_kill(int connection) { return quen_kill_grace(connection, -1); }

int quen_kill_grace(int connection, int grace_ms) {
  if (!sBus) return fail(0, "the bus is not initialized");
  const bool killed = sBus->kill(connection, grace_ms);
  sBus->syncWake();
  return killed ? 1 : fail(0, "connection " + std::to_string(connection) + " is no launched peer");
}

int quen_peer_connection(int pid) { return sBus ? sBus->peerConnection(pid) : -1; }

int quen_wait(int connection, int* category, char* text, void* d, int e, int f) {
  (void)d;
  (void)e;
  (void)f;
  return waitFor(connection, category, text, -1);
}

int quen_wait_timeout(int connection, int* category, char* text, int timeout_ms) {
  return waitFor(connection, category, text, timeout_ms < 0 ? -1 : timeout_ms);
}

int quen_recv_read_and_parse_message(int unused) {
  (void)unused;
  if (!sBus) return fail(0, "the bus is not initialized");
  while (sBus->queuedCount() == 0) {
    if (!sBus->hasOpenConnection()) return fail(0, "no connection is left to wait on");
    sBus->pump(-1);
  }
  dispatchFront();
  if (sBus) sBus->syncWake();
  return 1;
}

int quen_parent(void) { return sBus ? sBus->mParent : -1; }

int quen_fd(void) { return sBus ? sBus->watchFd() : -1; }

int quen_dispatch_pending(void) {
  if (!sBus) return 0;
  // Bounded, so that a peer that floods its connection cannot hold the event loop here.
  for (int round = 0; round < 64 && sBus->pump(0) > 0; ++round) {
  }
  std::size_t waiting = sBus->queuedCount();
  int dispatched = 0;
  const unsigned generation = sGeneration;
  while (waiting-- > 0 && sBus->queuedCount() > 0) {
    dispatchFront();
    ++dispatched;
    if (!sBus || sGeneration != generation) return dispatched;
  }
  sBus->reapDeferred();
  sBus->syncWake();
  return dispatched;
}

unsigned long quen_dropped_frames(void) { return Bus::sDropped; }

const char* quen_last_error(void) { return sLastError.c_str(); }

unsigned quen_generation(void) { return sGeneration; }

int quen_find_program(const char* name, char* buffer, int size) {
  if (name == nullptr || *name == '\0') return fail(0, "no program given");
  if (buffer == nullptr || size <= 0) return fail(0, "no buffer given");
  const std::string path = Quen::findProgram(name);
  if (path.empty()) return fail(0, std::string("program not found: ") + Quen::printable(name));
  if (path.size() >= static_cast<std::size_t>(size))
    return fail(0, "the path of " + Quen::printable(name) + " does not fit the buffer");
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

const char* quen_socket_path(void) {
  sSocketPathShown = sSocketPath.empty() ? Quen::defaultSocketPath() : sSocketPath;
  return sSocketPathShown.c_str();
}

unsigned long quen_queued_bytes(int connection) {
  return sBus ? static_cast<unsigned long>(sBus->queuedBytes(connection)) : 0;
}

}  // extern "C"
