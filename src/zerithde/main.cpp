// zerithde: a stand-in for the design environment. An application launches it as a
// bus peer; it answers the start-script load request and runs "DO_SCRIPT" requests
// with its small script language, one at a time, sending one completion for each.
// It ends when its parent's connection closes or on a terminate message. With
// --run FILE it runs the scripts of a replay file instead, without any bus.
#include <Printable.h>
#include <quen/quen.h>

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Fd.h"
#include "Interpreter.h"
#include "Lexer.h"

namespace {

const char kLoadHead[] = "TOV load( \"";
const char kLoadTail[] = "\" );";
const char kDoScript[] = "DO_SCRIPT ";
const char kUsage[] =
    "usage: zerithde [-env NAME] [-ng] [--quen-socket PATH]\n"
    "       zerithde --run FILE\n"
    "A design-environment simulator that runs as a bus peer launched by an\n"
    "application. --run FILE loads the start script as the application does and runs\n"
    "the scripts of FILE (\"-\": standard input) in order, printing each outcome; the\n"
    "runner writes such files for failed tests. See docs/tov.md for the language.\n";
const char kRunMarker[] = "#@tov ";
// A replay holds what one test sent, a few MiB at most.
const std::size_t kMaxRunFileBytes = 64u << 20;

int sParent = -1;
bool sDone = false;
// The application's answers to our own messages, for the replies() built-in. Only the
// most recent ones are kept, so a script that never asks cannot grow the list.
std::deque<std::string> sReplies;
const std::size_t kMaxReplies = 32;

bool sendTo(int connection, int category, const std::string& text) {
  return quen_send_msg(connection, category, text.data(), static_cast<int>(text.size())) != 0;
}

// Answers a request that this program does not serve by echoing it back refused.
void refuse(int connection, const char* request) {
  quen_send_msg(connection, QUEN_CAT_NEGATIVE_REPLY, request, 0);
}

class ProcessHost : public Zerithde::Host {
 public:
  void pause(std::int64_t milliseconds) override {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>((milliseconds % 1000) * 1000000)};
    // An interrupted sleep leaves the time still to wait in `left`, so a retry sleeps
    // only that.
    Quen::retryOnEintr([&left] { return ::nanosleep(&left, &left); });
  }
  // A vanishing design environment, as tests need it: no goodbye, no clean-up.
  void die() override { std::_Exit(70); }
  // A raw request is the script's own text: one that does not fit is refused, not cut.
  bool send(const std::string& text) override {
    return text.size() <= QUEN_MAX_TEXT && sendTo(sParent, QUEN_CAT_REQUEST, text);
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

// Sends to the application, cutting the text to what one message holds. Only a lost
// completion is worth a complaint; a lost reply leaves nothing waiting for it.
void send(int category, const std::string& text) {
  if (!sendTo(sParent, category, text.substr(0, QUEN_MAX_TEXT)) && category == QUEN_CAT_REQUEST)
    std::fprintf(stderr, "zerithde: couldn't send to the application\n");
}

// Undoes the escaping that the application applies to the path of the start script:
// the path is the body of a string literal of the load statement, escaped as any other.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') return false;
    if (c == '\\' && (++i == in.size() || !Zerithde::detail::unescapeChar(in[i], c))) return false;
    out += c;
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
    std::fprintf(stderr, "zerithde: couldn't load %s: %s\n", Quen::printable(path).c_str(),
                 Quen::printable(outcome.text).c_str());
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
  const std::size_t nul = message.find('\0');
  if (nul != std::string::npos) {
    // The application reads the text up to its first NUL: a result would arrive cut
    // without a word, so it is refused; an error text is only cut.
    if (outcome.ok)
      message = "SCRIPT_ERROR " + token + " result holds a NUL byte, which a bus message cannot carry";
    else
      message.resize(nul);
  }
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
    if (category == QUEN_CAT_REQUEST) refuse(connection, text);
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
    refuse(sParent, text);
  }
}

// ---- --run FILE

// A host without an application: nothing to send to and no replies. A replay goes on
// past a die, which is then an error of its own script: ending the process would lose
// that script's line and the lines still in the output buffer.
class StandaloneHost : public ProcessHost {
 public:
  void die() override {}
  bool send(const std::string&) override { return false; }
  std::string takeReplies() override { return std::string(); }
};

struct RunScript {
  std::string token;
  std::string source;
};

// The scripts of a replay file: each starts after a line "#@tov TOKEN BYTES" and is
// exactly BYTES bytes long (a line end after it is the file's, not the script's).
// Without BYTES it runs to the line before the next marker, its last line end dropped,
// so that hand-written files need no counting. Every other line is a comment.
bool splitRunFile(const std::string& text, std::vector<RunScript>& scripts, std::string& error) {
  const std::size_t markerLength = sizeof kRunMarker - 1;
  std::size_t pos = 0;
  int lineNumber = 1;
  const auto countLines = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (text[i] == '\n') ++lineNumber;
  };
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, markerLength, kRunMarker) != 0) {
      countLines(pos, end + (end < text.size() ? 1 : 0));
      pos = end + 1;
      continue;
    }
    std::istringstream words(text.substr(pos + markerLength, end - pos - markerLength));
    RunScript script;
    std::string bytes, extra;
    words >> script.token >> bytes >> extra;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (script.token.empty() || !extra.empty()) {
      error = where + "expected \"#@tov TOKEN [BYTES]\"";
      return false;
    }
    ++lineNumber;
    std::size_t start = end < text.size() ? end + 1 : end;
    if (!bytes.empty()) {
      char* last = nullptr;
      const unsigned long long count = std::strtoull(bytes.c_str(), &last, 10);
      if (*last != '\0' || bytes[0] == '-' || count > text.size() - start) {
        error = where + "the script of tov " + script.token + " is not " + bytes + " bytes long";
        return false;
      }
      script.source = text.substr(start, static_cast<std::size_t>(count));
      countLines(start, start + static_cast<std::size_t>(count));
      pos = start + static_cast<std::size_t>(count);
      if (pos < text.size() && text[pos] == '\n') {
        ++lineNumber;
        ++pos;
      }
    } else {
      std::size_t next = start;
      while (next < text.size() && text.compare(next, markerLength, kRunMarker) != 0) {
        const std::size_t lineEnd = text.find('\n', next);
        next = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
      }
      std::size_t stop = next;
      if (stop > start && text[stop - 1] == '\n') --stop;
      script.source = text.substr(start, stop - start);
      countLines(start, next);
      pos = next;
    }
    scripts.push_back(std::move(script));
  }
  return true;
}

// The start script in the places the application looks, in its order.
std::string findStartScript() {
  std::vector<std::string> bases;
  if (const char* home = std::getenv("HOME")) bases.push_back(std::string(home) + "/zerith/orvane/tov/Orvane");
  if (const char* zerith = std::getenv("ZERITH_DIR")) {
    bases.push_back(std::string(zerith) + "/custom/orvane/tov/Orvane");
    bases.push_back(std::string(zerith) + "/orvane/tov/Orvane");
  }
  for (const std::string& base : bases) {
    for (const char* suffix : {".tov", ".ovt"}) {
      std::ifstream probe(base + suffix);
      if (probe) return base + suffix;
    }
  }
  return std::string();
}

int runFile(const std::string& path) {
  std::string text;
  {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
      file.open(path, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "zerithde: cannot open %s\n", Quen::printable(path).c_str());
        return 2;
      }
      in = &file;
    }
    char buffer[65536];
    while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
      text.append(buffer, static_cast<std::size_t>(in->gcount()));
      if (text.size() > kMaxRunFileBytes) {
        std::fprintf(stderr, "zerithde: %s is too large\n", Quen::printable(path).c_str());
        return 2;
      }
    }
    if (in->bad()) {
      std::fprintf(stderr, "zerithde: cannot read %s\n", Quen::printable(path).c_str());
      return 2;
    }
  }
  std::vector<RunScript> scripts;
  std::string error;
  if (!splitRunFile(text, scripts, error)) {
    std::fprintf(stderr, "zerithde: %s %s\n", Quen::printable(path).c_str(), Quen::printable(error).c_str());
    return 2;
  }
  const std::string start = findStartScript();
  if (start.empty()) {
    std::fprintf(stderr,
                 "zerithde: couldn't find Orvane.tov ($HOME/zerith/orvane/tov, "
                 "$ZERITH_DIR/custom/orvane/tov, $ZERITH_DIR/orvane/tov)\n");
    return 2;
  }
  StandaloneHost host;
  Zerithde::Interpreter interpreter(host);
  const Zerithde::Outcome loaded = interpreter.loadFile(start);
  if (!loaded.ok) {
    std::fprintf(stderr, "zerithde: couldn't load %s: %s\n", Quen::printable(start).c_str(),
                 Quen::printable(loaded.text).c_str());
    return 2;
  }
  int status = 0;
  for (const RunScript& script : scripts) {
    const Zerithde::Outcome outcome = interpreter.run(script.source);
    if (!outcome.ok) status = 1;
    const std::string line = "tov " + Quen::printable(script.token) + (outcome.ok ? " result: " : " error: ") +
                             Quen::printable(outcome.text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc >= 2 && std::strncmp(argv[1], "--run", 5) == 0) {
    const char* file = nullptr;
    if (std::strcmp(argv[1], "--run") == 0 && argc == 3) file = argv[2];
    if (std::strncmp(argv[1], "--run=", 6) == 0 && argc == 2) file = argv[1] + 6;
    if (file == nullptr || *file == '\0') {
      std::fprintf(stderr, "zerithde: --run takes one FILE\n%s", kUsage);
      return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return runFile(file);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // For tests of the code that ends a design environment: one that shrugs off SIGTERM
  // and has to be killed.
  const char* ignoreTerm = std::getenv("ZERITHDE_IGNORE_SIGTERM");
  if (ignoreTerm != nullptr && std::strcmp(ignoreTerm, "1") == 0) ::signal(SIGTERM, SIG_IGN);
  int id = -1;
  if (!quen_init(&argc, argv, &id)) {
    std::fprintf(stderr, "zerithde: couldn't connect to the bus\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-env") == 0 && i + 1 < argc) {
      ++i;
    } else if (std::strcmp(argv[i], "-ng") != 0) {
      std::fprintf(stderr, "zerithde: unknown option %s\n%s", Quen::printable(argv[i]).c_str(),
                   kUsage);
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
