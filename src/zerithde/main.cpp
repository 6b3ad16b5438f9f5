// zerithde: a stand-in for the design environment. An application launches it as a
// bus peer; it answers the start-script load request and runs "DO_SCRIPT" requests
// with its small script language, one at a time, sending one completion for each.
// It ends when its parent's connection closes or on a terminate message.
#include <orvane/bus/quen.h>

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "Interpreter.h"

namespace {

const char kLoadHead[] = "TOV load( \"";
const char kLoadTail[] = "\" );";
const char kDoScript[] = "DO_SCRIPT ";
const char kUsage[] =
    "usage: zerithde [-env NAME] [-ng] [--quen-socket PATH]\n"
    "A design-environment simulator that runs only as a bus peer launched by an\n"
    "application; see docs/tov.md for its script language.\n";

int sParent = -1;
bool sDone = false;
// The application's answers to our own messages, for the replies() built-in. Only the
// most recent ones are kept, so a script that never asks cannot grow the list.
std::deque<std::string> sReplies;
const std::size_t kMaxReplies = 32;

class ProcessHost : public Zerithde::Host {
 public:
  void pause(std::int64_t milliseconds) override {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>((milliseconds % 1000) * 1000000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  // A vanishing design environment, as tests need it: no goodbye, no clean-up.
  void die() override { std::_Exit(70); }
  bool send(const std::string& text) override {
    return text.size() <= QUEN_MAX_TEXT &&
           quen_send_msg(sParent, QUEN_CAT_REQUEST, text.data(), static_cast<int>(text.size()));
  }
  std::string takeReplies() override {
    std::string all;
    for (const std::string& reply : sReplies) all += (all.empty() ? "" : "\n") + reply;
    sReplies.clear();
    return all;
  }
};

ProcessHost sHost;
Zerithde::Interpreter* sInterpreter = nullptr;

void send(int category, const std::string& text) {
  std::string bounded = text.substr(0, QUEN_MAX_TEXT);
  if (!quen_send_msg(sParent, category, bounded.data(), static_cast<int>(bounded.size())) &&
      category == QUEN_CAT_REQUEST) {
    std::fprintf(stderr, "zerithde: couldn't send to the application\n");
  }
}

// Undoes the escaping that the application applies to the path of the start script.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      if (in[i] == '"') return false;
      out += in[i];
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

void handleLoad(const std::string& request) {
  const std::size_t head = sizeof kLoadHead - 1;
  const std::size_t tail = sizeof kLoadTail - 1;
  std::string path;
  if (request.size() < head + tail ||
      request.compare(request.size() - tail, tail, kLoadTail) != 0 ||
      !unescape(request.substr(head, request.size() - head - tail), path)) {
    send(QUEN_CAT_NEGATIVE_REPLY, "malformed TOV load command");
    return;
  }
  const Zerithde::Outcome outcome = sInterpreter->loadFile(path);
  if (!outcome.ok) {
    std::fprintf(stderr, "zerithde: couldn't load %s: %s\n", path.c_str(), outcome.text.c_str());
    send(QUEN_CAT_NEGATIVE_REPLY, outcome.text);
    return;
  }
  send(QUEN_CAT_REPLY, "loaded " + path);
}

void handleScript(const std::string& request) {
  const std::string rest = request.substr(sizeof kDoScript - 1);
  const std::size_t space = rest.find(' ');
  const std::string token = rest.substr(0, space);
  const std::string script = space == std::string::npos ? std::string() : rest.substr(space + 1);
  if (token.empty() || token.find_first_of("\t\n") != std::string::npos) {
    send(QUEN_CAT_NEGATIVE_REPLY, "DO_SCRIPT needs a token");
    return;
  }
  const Zerithde::Outcome outcome = sInterpreter->run(script);
  std::string message =
      (outcome.ok ? "SCRIPT_RESULT " : "SCRIPT_ERROR ") + token + " " + outcome.text;
  if (message.size() > QUEN_MAX_TEXT) {
    // A result that cannot travel whole is refused rather than delivered cut short;
    // an error text is only an explanation, so it is shortened instead.
    if (outcome.ok) {
      message = "SCRIPT_ERROR " + token + " result too long for a bus message (" +
                std::to_string(outcome.text.size()) + " bytes)";
    } else {
      message.resize(QUEN_MAX_TEXT);
    }
  }
  send(QUEN_CAT_REQUEST, message);
}

void onMessage(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  if (!quen_recv_msg(connection, &category, text)) return;
  text[QUEN_RECV_BUFFER_SIZE - 1] = '\0';
  if (category == QUEN_CAT_TERMINATE) {
    quen_deinit();
    std::exit(0);
  }
  if (connection != sParent) {
    if (category == QUEN_CAT_REQUEST) quen_send_msg(connection, QUEN_CAT_NEGATIVE_REPLY, text, 0);
    return;
  }
  if (category == QUEN_CAT_PEER_GONE) {
    sDone = true;
    return;
  }
  // Positive and negative replies answer our completions and sent messages.
  if (category == QUEN_CAT_REPLY || category == QUEN_CAT_NEGATIVE_REPLY) {
    if (sReplies.size() == kMaxReplies) sReplies.pop_front();
    sReplies.push_back(std::to_string(category) + " " + text);
    return;
  }
  if (category != QUEN_CAT_REQUEST) return;
  const std::string request(text);
  if (request.compare(0, sizeof kLoadHead - 1, kLoadHead) == 0) {
    handleLoad(request);
  } else if (request.compare(0, sizeof kDoScript - 1, kDoScript) == 0) {
    handleScript(request);
  } else {
    quen_send_msg(sParent, QUEN_CAT_NEGATIVE_REPLY, text, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  int id = -1;
  if (!quen_init(&argc, argv, &id)) {
    std::fprintf(stderr, "zerithde: couldn't connect to the bus\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-env") == 0 && i + 1 < argc) {
      ++i;
    } else if (std::strcmp(argv[i], "-ng") != 0) {
      std::fprintf(stderr, "zerithde: unknown option %s\n%s", argv[i], kUsage);
      quen_deinit();
      return 2;
    }
  }
  sParent = quen_parent();
  if (sParent < 0) {
    std::fprintf(stderr, "zerithde: not launched by an application; nothing to do\n");
    quen_deinit();
    return 2;
  }
  Zerithde::Interpreter interpreter(sHost);
  sInterpreter = &interpreter;
  quen_set_callback(onMessage);
  quen_set_status(0, "de_sim");
  while (!sDone && quen_recv_read_and_parse_message(0)) {
  }
  sInterpreter = nullptr;
  quen_deinit();
  return 0;
}
