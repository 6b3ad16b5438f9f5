// Round trip of a 64-byte request and its reply between two processes through libquen,
// against a raw SOCK_SEQPACKET socketpair ping-pong in the same run; then a burst of
// 100,000 messages each way, checked for completeness and order. The round trips are
// compared three ways: unpinned, all on one processor, and one processor per side.
// The same program is the peer: quen_invoke starts it again with --peer. Both sides
// count the allocations made during round trips: in the steady state there are none.
#include <quen/quen.h>

#include <benchmark/benchmark.h>

#include "doubles/ChildProcess.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Every allocation of this program and of the libraries it loads goes through the
// replaced operator new below (the bus library's strings and vectors included).
std::atomic<unsigned long> sAllocations{0};

}  // namespace

// GCC pairs operator new with operator delete only, and takes the free below for a
// mismatch; the blocks come from malloc all the same.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  sAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr int PAYLOAD = 64;
constexpr int BURST = 100000;

double sRawNs = 0;
double sQuenNs = 0;
int sPeer = -1;

// ---- the peer ----------------------------------------------------------------------

int sParent = -1;
int sExpected = 0;
bool sInOrder = true;

void peerCallback(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  if (quen_recv_msg(connection, &category, text) == 0) return;
  if (category == QUEN_CAT_PEER_GONE || category == QUEN_CAT_TERMINATE) {
    quen_deinit();
    std::exit(0);
  }
  if (std::strncmp(text, "b ", 2) == 0) {
    if (std::atoi(text + 2) != sExpected) sInOrder = false;
    ++sExpected;
  } else if (std::strncmp(text, "burst ", 6) == 0) {
    const int count = std::atoi(text + 6);
    char item[32];
    for (int i = 0; i < count; ++i) {
      const int length = std::snprintf(item, sizeof item, "s %d", i);
      if (quen_send_msg(sParent, QUEN_CAT_REQUEST, item, length) == 0) std::exit(3);
    }
  } else if (std::strcmp(text, "allocations") == 0) {
    // Read before the answer is built, so that it counts only what came before.
    const unsigned long count = sAllocations.load(std::memory_order_relaxed);
    char answer[32];
    std::snprintf(answer, sizeof answer, "%lu", count);
    quen_send_msg(sParent, QUEN_CAT_REPLY, answer, 0);
  } else if (std::strcmp(text, "pid") == 0) {
    quen_send_msg(sParent, QUEN_CAT_REPLY, std::to_string(::getpid()).c_str(), 0);
  } else if (std::strcmp(text, "check") == 0) {
    const std::string answer = (sInOrder ? "ok " : "out of order ") + std::to_string(sExpected);
    quen_send_msg(sParent, QUEN_CAT_REPLY, answer.c_str(), 0);
    sExpected = 0;
    sInOrder = true;
  } else {
    // A plain request: the reply carries the same 64 bytes back.
    quen_send_msg(sParent, QUEN_CAT_REPLY, text, PAYLOAD);
  }
}

int runPeer(int argc, char** argv) {
  int id = -1;
  if (quen_init(&argc, argv, &id) == 0 || (sParent = quen_parent()) < 0) return 2;
  quen_set_callback(peerCallback);
  while (quen_recv_read_and_parse_message(0)) {
  }
  quen_deinit();
  return 0;
}

// ---- the baseline ------------------------------------------------------------------

/// A child that echoes every datagram on a raw socketpair.
class RawEcho {
 public:
  bool start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    mChild = ::fork();
    if (mChild < 0) return false;
    if (mChild == 0) {
      ::close(pair[0]);
      char buffer[PAYLOAD];
      for (;;) {
        const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
        if (got <= 0) ::_exit(0);
        if (::send(pair[1], buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) ::_exit(1);
      }
    }
    ::close(pair[1]);
    mFd = pair[0];
    return true;
  }
  void stop() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    int status;
    if (mChild > 0) ::waitpid(mChild, &status, 0);
    mChild = -1;
  }
  bool roundTrip() {
    char request[PAYLOAD];
    std::memset(request, 'r', sizeof request);
    char reply[PAYLOAD];
    return ::send(mFd, request, sizeof request, MSG_NOSIGNAL) == PAYLOAD &&
           ::recv(mFd, reply, sizeof reply, 0) == PAYLOAD;
  }
  pid_t child() const { return mChild; }

 private:
  int mFd = -1;
  pid_t mChild = -1;
};

RawEcho sRaw;

bool quenRoundTrip() {
  char request[PAYLOAD];
  std::memset(request, 'q', PAYLOAD);
  char reply[QUEN_WAIT_BUFFER_SIZE];
  int category = 0;
  return quen_send_msg(sPeer, QUEN_CAT_REQUEST, request, PAYLOAD) != 0 &&
         quen_wait(sPeer, &category, reply, nullptr, 8, 0) != 0 && category == QUEN_CAT_REPLY;
}

void BM_SocketpairRoundTrip(benchmark::State& state) {
  for (auto _ : state)
    if (!sRaw.roundTrip()) {
      state.SkipWithError("raw round trip failed");
      break;
    }
}

void BM_QuenRoundTrip(benchmark::State& state) {
  for (auto _ : state)
    if (!quenRoundTrip()) {
      state.SkipWithError("bus round trip failed");
      break;
    }
}

BENCHMARK(BM_SocketpairRoundTrip)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_QuenRoundTrip)->UseRealTime()->MinTime(0.5);

/// Mean round trip in nanoseconds over `count` trips; negative on failure.
double meanRoundTrip(bool (*trip)(), int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!trip()) return -1;
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         count;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// Medians of alternating rounds of both transports, so that the shared machine's
/// changing load falls on both alike.
bool compareRoundTrips(double& rawNs, double& quenNs) {
  std::vector<double> raw;
  std::vector<double> quen;
  for (int round = 0; round < 15; ++round) {
    raw.push_back(meanRoundTrip([] { return sRaw.roundTrip(); }, 2000));
    quen.push_back(meanRoundTrip(quenRoundTrip, 2000));
    if (raw.back() < 0 || quen.back() < 0) return false;
  }
  rawNs = median(raw);
  quenNs = median(quen);
  return true;
}

pid_t peerPid() {
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  if (quen_send_msg(sPeer, QUEN_CAT_REQUEST, "pid", 0) == 0 ||
      quen_wait(sPeer, &category, text, nullptr, 8, 0) == 0)
    return -1;
  return static_cast<pid_t>(std::atoi(text));
}

/// The same comparison with the driver and both echoing processes on one processor: where
/// the scheduler places the processes (which dominates the plain figures on a virtual
/// machine) is then the same for both, and what remains is the cost of the software.
bool compareOnOneCpu(double& rawNs, double& quenNs) {
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  const int cpu = ::sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &one);
  const pid_t processes[] = {0, sRaw.child(), peerPid()};
  for (const pid_t pid : processes)
    if (pid < 0 || ::sched_setaffinity(pid, sizeof one, &one) != 0) return false;
  const bool measured = compareRoundTrips(rawNs, quenNs);
  for (const pid_t pid : processes) ::sched_setaffinity(pid, sizeof all, &all);
  return measured;
}

/// The same comparison with each side on a processor of its own: the driver on one,
/// both echoing processes on another, each pinned. Skipped (false) on one processor.
bool compareOnTwoCpus(double& rawNs, double& quenNs) {
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return false;
  int cpus[2] = {-1, -1};
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus[found++] = cpu;
  cpu_set_t driver;
  CPU_ZERO(&driver);
  CPU_SET(cpus[0], &driver);
  cpu_set_t echo;
  CPU_ZERO(&echo);
  CPU_SET(cpus[1], &echo);
  const pid_t echoes[] = {sRaw.child(), peerPid()};
  if (::sched_setaffinity(0, sizeof driver, &driver) != 0) return false;
  for (const pid_t pid : echoes)
    if (pid < 0 || ::sched_setaffinity(pid, sizeof echo, &echo) != 0) return false;
  const bool measured = compareRoundTrips(rawNs, quenNs);
  ::sched_setaffinity(0, sizeof all, &all);
  for (const pid_t pid : echoes) ::sched_setaffinity(pid, sizeof all, &all);
  return measured;
}

/// The peer's allocation count; false when it cannot be asked.
bool peerAllocations(unsigned long& count) {
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  if (quen_send_msg(sPeer, QUEN_CAT_REQUEST, "allocations", 0) == 0 ||
      quen_wait(sPeer, &category, text, nullptr, 8, 0) == 0)
    return false;
  count = std::strtoul(text, nullptr, 10);
  return true;
}

/// Allocations per round trip, both sides together, once the bus is warm; negative
/// when a trip failed.
double allocationsPerTrip(int count) {
  unsigned long peerBefore = 0;
  unsigned long peerAfter = 0;
  if (!peerAllocations(peerBefore)) return -1;
  const unsigned long before = sAllocations.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i)
    if (!quenRoundTrip()) return -1;
  const unsigned long after = sAllocations.load(std::memory_order_relaxed);
  if (!peerAllocations(peerAfter)) return -1;
  return static_cast<double>((after - before) + (peerAfter - peerBefore)) / count;
}

/// Both directions of the burst; returns the seconds taken, or a negative value when a
/// message was lost or came out of order.
double burst() {
  const auto start = std::chrono::steady_clock::now();
  const std::string ask = "burst " + std::to_string(BURST);
  if (quen_send_msg(sPeer, QUEN_CAT_REQUEST, ask.c_str(), 0) == 0) return -1;
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  for (int i = 0; i < BURST; ++i) {
    if (quen_wait(sPeer, &category, text, nullptr, 8, 0) == 0) return -1;
    if (std::strncmp(text, "s ", 2) != 0 || std::atoi(text + 2) != i) {
      std::fprintf(stderr, "burst to the driver: message %d arrived as \"%s\"\n", i, text);
      return -1;
    }
  }
  char item[32];
  for (int i = 0; i < BURST; ++i) {
    const int length = std::snprintf(item, sizeof item, "b %d", i);
    if (quen_send_msg(sPeer, QUEN_CAT_REQUEST, item, length) == 0) return -1;
  }
  if (quen_send_msg(sPeer, QUEN_CAT_REQUEST, "check", 0) == 0 ||
      quen_wait(sPeer, &category, text, nullptr, 8, 0) == 0)
    return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (std::string(text) != "ok " + std::to_string(BURST)) {
    std::fprintf(stderr, "burst to the peer: %s\n", text);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return runPeer(argc, argv);

  // A daemon that this run starts (autostart) is stopped again at the end.
  const char* socket = std::getenv("QUEN_SOCKET");
  struct stat info;
  const bool daemonWasUp = socket != nullptr && ::stat(socket, &info) == 0;
  int id = -1;
  int busArgc = 1;
  char* busArgv[] = {argv[0], nullptr};
  if (quen_init(&busArgc, busArgv, &id) == 0) {
    std::fprintf(stderr, "quen_bench: cannot connect to the bus\n");
    return 1;
  }
  char error[QUEN_ERROR_BUFFER_SIZE];
  if (quen_invoke(&sPeer, "quen_bench", "", "--peer", 0, error, "") == 0) {
    std::fprintf(stderr, "quen_bench: cannot launch the peer: %s\n", error);
    quen_deinit();
    return 1;
  }

  if (!sRaw.start()) {
    std::fprintf(stderr, "quen_bench: cannot start the raw echo\n");
    quen_deinit();
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double oneCpuRawNs = 0;
  double oneCpuQuenNs = 0;
  const bool compared =
      compareRoundTrips(sRawNs, sQuenNs) && compareOnOneCpu(oneCpuRawNs, oneCpuQuenNs);
  double twoCpuRawNs = 0;
  double twoCpuQuenNs = 0;
  const bool twoCpus = compared && compareOnTwoCpus(twoCpuRawNs, twoCpuQuenNs);
  sRaw.stop();
  const double allocations = compared ? allocationsPerTrip(10000) : -1;
  const double seconds = compared && allocations >= 0 ? burst() : -1;

  quen_deinit();
  if (!daemonWasUp) {
    const Orvane::TestSupport::ProgramRun stop =
        Orvane::TestSupport::runProgram({Orvane::TestSupport::builtProgram("quenctl"), "stop"});
    if (stop.status != 0)
      std::fprintf(stderr, "quen_bench: quenctl stop failed: %s", stop.err.c_str());
  }
  if (seconds < 0 || sRawNs <= 0 || sQuenNs <= 0) {
    std::fprintf(stderr, "quen_bench: a measurement failed\n");
    return 1;
  }
  std::printf("quen_rtt_ns %.0f\n", sQuenNs);
  std::printf("socketpair_rtt_ns %.0f\n", sRawNs);
  std::printf("ratio quen_rtt_vs_socketpair %.3f\n", sQuenNs / sRawNs);
  std::printf("quen_rtt_one_cpu_ns %.0f\n", oneCpuQuenNs);
  std::printf("socketpair_rtt_one_cpu_ns %.0f\n", oneCpuRawNs);
  std::printf("ratio quen_rtt_vs_socketpair_one_cpu %.3f\n", oneCpuQuenNs / oneCpuRawNs);
  if (twoCpus) {
    std::printf("quen_rtt_two_cpu_ns %.0f\n", twoCpuQuenNs);
    std::printf("socketpair_rtt_two_cpu_ns %.0f\n", twoCpuRawNs);
    std::printf("ratio quen_rtt_vs_socketpair_two_cpu %.3f\n", twoCpuQuenNs / twoCpuRawNs);
  } else {
    std::printf("ratio quen_rtt_vs_socketpair_two_cpu skipped (fewer than two processors)\n");
  }
  std::printf("quen_rtt_allocations_per_trip %.3f\n", allocations);
  std::printf("burst_msgs_per_s %.0f\n", 2.0 * BURST / seconds);
  return 0;
}
