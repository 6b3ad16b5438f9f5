// A small bus peer for the tests: launched with quen_invoke, it answers the requests
// (category 7) that its parent sends, one command word and its argument each:
//   echo TEXT        reply 8 with TEXT
//   size TEXT        reply 8 with the length of the whole received text
//   pid              reply 8 with its process id
//   args             reply 8 with its arguments after quen_init, joined by '|'
//   parent           reply 8 with quen_parent()
//   fds              reply 8 with "env=E cloexec=C": whether the parent descriptor is still
//                    named in its environment (0/1) and whether it is close-on-exec (0/1)
//   ask TEXT         send request TEXT to the parent, wait for the reply, then reply 8
//                    with "answer:" and that reply's text
//   burst N          send N requests "seq I" to the parent, then reply 8 "done N", then
//                    tell "burst done"
//   hold TEXT        wait for SIGUSR1 (at most half a minute), then reply 8 with TEXT, or
//                    12 "not released" when it did not come
//   leave TEXT       reply 8 with TEXT, wait until the parent's next message is on the
//                    connection (at most half a minute), then end without reading it
//   flood N SIZE     tell "flooding", send N requests "f I" padded with '.' to SIZE
//                    bytes to the parent as fast as it takes them, then reply 8
//                    "flooded N" and tell "flood done"
//   status TEXT      set and send its daemon status, then reply 8
//   garbage          write malformed datagrams straight onto the connection, then reply
//                    8 "after" through the library
//   crash            die from SIGKILL without a word
//   TOV ...          (a design environment's start-script load) reply 8 "loaded"
//   DO_SCRIPT ...    (a design environment's script) write completions of a script
//                    that nobody sent, "SCRIPT_RESULT 9999 x", straight onto the
//                    connection without ever reading again, until it is ended
// It ends when its parent goes. Arguments:
//   --ignore-term    ignore SIGTERM
//   --stubborn       ignore SIGTERM and outlive the end of the parent connection too:
//                    only SIGKILL ends it then
//   --tell-fd=N      "tell" writes a line to the inherited descriptor N; the peer tells
//                    "exit" when it ends by itself (any way but a signal)
#include <quen/quen.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int sParent = -1;
int sRawFd = -1;
int sTellFd = -1;
bool sStubborn = false;
std::string sArgs;

void reply(int category, const std::string& text) {
  quen_send_msg(sParent, category, text.data(), static_cast<int>(text.size()));
}

void tell(const char* line) {
  if (sTellFd < 0) return;
  const std::string text = std::string(line) + "\n";
  if (::write(sTellFd, text.data(), text.size()) < 0) std::perror("quen_test_peer: tell");
}

void tellExit() { tell("exit"); }

void hold(const std::string& text) {
  sigset_t release;
  sigemptyset(&release);
  sigaddset(&release, SIGUSR1);
  const timespec limit{30, 0};
  if (::sigtimedwait(&release, nullptr, &limit) == SIGUSR1)
    reply(QUEN_CAT_REPLY, text);
  else
    reply(QUEN_CAT_NEGATIVE_REPLY, "not released");
}

void sendRaw(const void* data, std::size_t size) {
  if (::send(sRawFd, data, size, MSG_NOSIGNAL) < 0) std::perror("quen_test_peer: send");
}

void sendGarbage() {
  struct Header {
    uint8_t magic, version;
    uint16_t reserved;
    int32_t category;
    uint32_t length;
  };
  const char shortFrame[3] = {0x51, 1, 0};
  sendRaw(shortFrame, sizeof shortFrame);
  char frame[64];
  Header header{0x51, 1, 0, QUEN_CAT_REQUEST, 4};
  header.magic = 0x52;
  std::memcpy(frame, &header, sizeof header);
  std::memcpy(frame + sizeof header, "abcd", 4);
  sendRaw(frame, sizeof header + 4);
  header.magic = 0x51;
  header.length = 40;  // announces more than it carries
  std::memcpy(frame, &header, sizeof header);
  sendRaw(frame, sizeof header + 4);
  std::vector<char> huge(sizeof header + 6000, 'x');
  header.length = 6000;
  std::memcpy(huge.data(), &header, sizeof header);
  sendRaw(huge.data(), huge.size());
  reply(QUEN_CAT_REPLY, "after");
}

// Frames as the library writes them: the magic, the version, two zero bytes, then the
// category and the text's length as 32-bit little-endian numbers, then the text.
[[noreturn]] void floodCompletions() {
  const std::string text = "SCRIPT_RESULT 9999 x";
  std::string frame("Q\x01\x00\x00", 4);
  for (const std::uint32_t number : {std::uint32_t{QUEN_CAT_REQUEST}, static_cast<std::uint32_t>(text.size())})
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((number >> shift) & 0xff));
  frame += text;
  for (;;) {
    if (::send(sRawFd, frame.data(), frame.size(), MSG_NOSIGNAL) >= 0 || errno == EINTR) continue;
    if (errno != EAGAIN) std::exit(0);
    pollfd room{sRawFd, POLLOUT, 0};
    ::poll(&room, 1, -1);
  }
}

void handleRequest(const std::string& text) {
  const std::size_t space = text.find(' ');
  const std::string word = text.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
  if (word == "echo") {
    reply(QUEN_CAT_REPLY, rest);
  } else if (word == "size") {
    reply(QUEN_CAT_REPLY, std::to_string(text.size()));
  } else if (word == "pid") {
    reply(QUEN_CAT_REPLY, std::to_string(::getpid()));
  } else if (word == "args") {
    reply(QUEN_CAT_REPLY, sArgs);
  } else if (word == "parent") {
    reply(QUEN_CAT_REPLY, std::to_string(quen_parent()));
  } else if (word == "fds") {
    const int flags = ::fcntl(sRawFd, F_GETFD);
    reply(QUEN_CAT_REPLY, std::string("env=") + (std::getenv("QUEN_PARENT_FD") ? "1" : "0") +
                              " cloexec=" + ((flags & FD_CLOEXEC) != 0 ? "1" : "0"));
  } else if (word == "ask") {
    quen_send_msg(sParent, QUEN_CAT_REQUEST, rest.c_str(), 0);
    int category = 0;
    char answer[QUEN_WAIT_BUFFER_SIZE];
    if (quen_wait(sParent, &category, answer, nullptr, 8, 0) == 0) std::exit(4);
    reply(QUEN_CAT_REPLY, std::string("answer:") + answer);
  } else if (word == "burst") {
    const int count = std::atoi(rest.c_str());
    for (int i = 0; i < count; ++i) {
      const std::string item = "seq " + std::to_string(i);
      if (quen_send_msg(sParent, QUEN_CAT_REQUEST, item.c_str(), 0) == 0) std::exit(5);
    }
    reply(QUEN_CAT_REPLY, "done " + std::to_string(count));
    tell("burst done");
  } else if (word == "hold") {
    hold(rest);
  } else if (word == "leave") {
    reply(QUEN_CAT_REPLY, rest);
    pollfd next{sRawFd, POLLIN, 0};
    ::poll(&next, 1, 30000);
    std::exit(0);
  } else if (word == "flood") {
    const int count = std::atoi(rest.c_str());
    const std::size_t gap = rest.find(' ');
    const std::size_t size =
        gap == std::string::npos ? 0 : static_cast<std::size_t>(std::atoi(rest.c_str() + gap + 1));
    tell("flooding");
    for (int i = 0; i < count; ++i) {
      std::string item = "f " + std::to_string(i);
      if (item.size() < size) item.append(size - item.size(), '.');
      if (quen_send_msg(sParent, QUEN_CAT_REQUEST, item.data(), static_cast<int>(item.size())) == 0)
        std::exit(5);
    }
    reply(QUEN_CAT_REPLY, "flooded " + std::to_string(count));
    tell("flood done");
  } else if (word == "status") {
    const bool done = quen_set_status(0, rest.c_str()) && quen_send_status_to_daemon(0);
    reply(done ? QUEN_CAT_REPLY : QUEN_CAT_NEGATIVE_REPLY, rest);
  } else if (word == "garbage") {
    sendGarbage();
  } else if (word == "crash") {
    ::kill(::getpid(), SIGKILL);
  } else if (word == "TOV") {
    reply(QUEN_CAT_REPLY, "loaded");
  } else if (word == "DO_SCRIPT") {
    floodCompletions();
  } else {
    reply(QUEN_CAT_NEGATIVE_REPLY, "unknown command: " + word);
  }
}

void onMessage(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  if (quen_recv_msg(connection, &category, text) == 0) return;
  if (connection == sParent && category == QUEN_CAT_PEER_GONE && sStubborn) {
    for (;;) ::pause();
  }
  if (category == QUEN_CAT_TERMINATE || (connection == sParent && category == QUEN_CAT_PEER_GONE)) {
    quen_deinit();
    std::exit(0);
  }
  if (connection == sParent && category == QUEN_CAT_REQUEST) handleRequest(text);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked from the start, so that a release sent before "hold" waits for it.
  sigset_t release;
  sigemptyset(&release);
  sigaddset(&release, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &release, nullptr);
  if (const char* fd = std::getenv("QUEN_PARENT_FD")) sRawFd = std::atoi(fd);
  int id = -1;
  if (quen_init(&argc, argv, &id) == 0) {
    std::fprintf(stderr, "quen_test_peer: quen_init failed\n");
    return 2;
  }
  sParent = quen_parent();
  if (sParent < 0) {
    std::fprintf(stderr, "quen_test_peer: not launched as a peer\n");
    return 3;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-term") == 0) ::signal(SIGTERM, SIG_IGN);
    if (std::strcmp(argv[i], "--stubborn") == 0) {
      ::signal(SIGTERM, SIG_IGN);
      sStubborn = true;
    }
    if (std::strncmp(argv[i], "--tell-fd=", 10) == 0) sTellFd = std::atoi(argv[i] + 10);
    sArgs += (i > 1 ? "|" : "") + std::string(argv[i]);
  }
  std::atexit(tellExit);
  quen_set_callback(onMessage);
  while (quen_recv_read_and_parse_message(0)) {
  }
  quen_deinit();
  return 0;
}
