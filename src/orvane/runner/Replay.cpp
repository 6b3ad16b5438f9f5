/*
 * Writes a file of the TOV scripts a test sent whenever that test fails, so that they can be run
 * again. addReplayReporter chooses the folder from the report options and registers a ReplayReport
 * if there is one; open() then tries to hold that folder, and testEnded builds the text and the
 * file name and writes the file. The other run and test events need no action. Trouble with a
 * replay file is noted on stderr and does not stop the run.
 */
#include <orvane/runner/Replay.h>

#include <orvane/runner/Transcript.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/FileReporters.h>
#include <orvane/runner/detail/ReportFile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <utility>

namespace Orvane::Runner {

namespace {

// Names stay well inside the 255 bytes that a file name may hold.
constexpr std::size_t sNameBytes = 200;

// '%' and '~' are not plain, so an encoded byte or a hash suffix cannot be mistaken for the tag's
// own characters. '/' is not plain either, which keeps a tag from naming a subfolder.
bool plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Takes an unsigned byte so that the shift gives an index from 0 to 15; '/' (0x2F) becomes "%2F".
void appendEncoded(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// FNV-1a: the same for a tag in every build and on every run.
std::uint64_t stableHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // Without the cast, bytes above 0x7F would be sign-extended where char is signed, and the hash
    // would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string outcomeText(const ScriptRecord& record) {
  char ms[48];
  std::snprintf(ms, sizeof ms, "%.1f ms", record.milliseconds);
  switch (record.outcome) {
    case ScriptRecord::RESULT: return std::string("result (") + ms + "): " + TestTranscript::shown(record.text);
    case ScriptRecord::ERROR: return std::string("error (") + ms + "): " + TestTranscript::shown(record.text);
    case ScriptRecord::PENDING: return std::string("pending at the end of the test (") + ms + ")";
    case ScriptRecord::NOT_SENT: return "not sent";
  }
  return std::string();
}

}  // namespace

ReplayReport::ReplayReport(std::string dir)
    : mDir(std::move(dir)), mFolder(std::make_unique<Quen::Fd>()) {}

ReplayReport::~ReplayReport() = default;

bool ReplayReport::open(std::string&) {
  // A folder that cannot be held is still tried by its path when a replay is written.
  (void)Detail::openFolder(mDir, *mFolder);
  // True even when the folder could not be opened, and the error text stays untouched.
  return true;
}

void ReplayReport::runStarted(const RunSummary&) {}

void ReplayReport::testStarted(const Result&, int, int) {}

void ReplayReport::runEnded(const RunSummary&) {}

// The state folder wins over the report's folder. "out/r.xml" gives "out", "r.xml" gives ".", and
// "/r.xml" gives "/", where a plain substr would give an empty string. Empty means that no replays
// are written.
std::string ReplayReport::folderFor(const std::string& writeState, const std::string& junitXml) {
  if (!writeState.empty()) return writeState;
  if (junitXml.empty()) return std::string();
  const std::size_t slash = junitXml.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : junitXml.substr(0, slash);
}

std::string ReplayReport::replayFileName(const std::string& tag) {
  std::string name;
  // Dots are plain characters and would pass the loop below unchanged; here "." becomes "%2E".
  if (tag == "." || tag == "..") {
    for (const char c : tag) appendEncoded(name, static_cast<unsigned char>(c));
  } else {
    for (const char c : tag) {
      const auto byte = static_cast<unsigned char>(c);
      if (plain(byte)) {
        name += c;
      } else {
        appendEncoded(name, byte);
      }
    }
  }
  if (name.size() > sNameBytes) {
    std::size_t cut = sNameBytes;
    // Never in the middle of a %XX.
    while (cut > 0 && (name[cut - 1] == '%' || (cut >= 2 && name[cut - 2] == '%'))) --cut;
    char hash[24];
    // Hashes the full tag, so long tags with the same beginning still get distinct names in
    // practice. The longest result is 200 + 17 + 4 = 221 bytes.
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(stableHash(tag)));
    name = name.substr(0, cut) + hash;
  }
  return name + ".tov";
}

std::string ReplayReport::replayText(const Result& result) {
  // Only the last attempt is replayed; a count of zero is taken as the first attempt.
  const int attempt = result.attempts > 0 ? result.attempts : 1;
  bool any = false;
  for (const ScriptRecord& record : result.scripts)
    if (record.attempt == attempt) any = true;
  // An empty text tells testEnded to create no file.
  if (!any) return std::string();

  std::string out = "# The TOV scripts that the test \"" + Detail::escapeControls(result.tag) +
                    "\" sent";
  if (result.attempts > 1) out += " in attempt " + std::to_string(attempt);
  out += ", in the order sent. It ended " + std::string(statusName(result.status));
  if (!result.message.empty()) out += ": " + TestTranscript::shown(result.message);
  out +=
      "\n"
      "# Run them again with: zerithde --run FILE (it loads the start script as the\n"
      "# application does, through HOME and ZERITH_DIR). Each \"#@tov TOKEN BYTES\" line is\n"
      "# followed by exactly BYTES bytes of script and a line end.\n";
  for (const ScriptRecord& record : result.scripts) {
    if (record.attempt != attempt) continue;
    if (record.outcome == ScriptRecord::NOT_SENT) {
      // It never reached the design environment, so a replay must not send it either.
      out += "#\n# tov " + record.token + " was not sent: " + TestTranscript::shown(record.script) + "\n";
      continue;
    }
    out += "#\n# tov " + record.token + " " + outcomeText(record) + "\n";
    // The count covers the script alone, not the line feed added after it. The script goes out
    // unescaped, so the count, not its content, marks where it ends.
    out += "#@tov " + record.token + " " + std::to_string(record.script.size()) + "\n";
    out += record.script;
    out += '\n';
  }
  if (result.droppedScripts > 0)
    out += "#\n# " + std::to_string(result.droppedScripts) +
           " further scripts were sent and not kept (too much text for one test).\n";
  return out;
}

void ReplayReport::testEnded(const Result& result, int, int) {
  if (!isFailure(result.status)) return;
  const std::string text = replayText(result);
  if (text.empty()) return;
  const std::string name = replayFileName(result.tag);
  std::string path = mDir;
  // back() needs a non-empty folder, which addReplayReporter ensures before it creates the
  // reporter.
  if (path.back() != '/') path += '/';
  path += name;
  Quen::Fd fd;
  std::string error;
  const bool held = static_cast<bool>(*mFolder);
  // With the folder held, the file is opened by name relative to its descriptor, so a test that
  // changes the working directory does not redirect it. Otherwise the full path is used. O_TRUNC
  // replaces an earlier replay of the same tag.
  if (!Detail::openReportAt(held ? mFolder->get() : AT_FDCWD, held ? name : path, path,
                            O_WRONLY | O_CREAT | O_TRUNC, true, "TOV replay", fd, error)) {
    Detail::noteOnStderr(error);
    return;
  }
  if (!Detail::writeAll(fd.get(), text))
    Detail::noteOnStderr("cannot write the TOV replay " + Detail::quoted(path) + ": " +
                         std::strerror(errno));
}

}  // namespace Orvane::Runner

namespace Orvane::Runner::Detail {

void addReplayReporter(const FileReportOptions& options,
                       std::vector<std::unique_ptr<Reporter>>& reporters) {
  const std::string folder = ReplayReport::folderFor(options.writeState, options.junitXml);
  if (!folder.empty()) reporters.push_back(std::make_unique<ReplayReport>(folder));
}

}  // namespace Orvane::Runner::Detail
