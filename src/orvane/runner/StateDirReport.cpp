#include <orvane/runner/StateDirReport.h>

#include <orvane/runner/detail/ReportFile.h>
#include <orvane/utils/LineReader.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace Orvane::Runner {

namespace {

enum FileIndex { SELECTED, PASSED, FAILED, ERRORS, SKIPPED, TIMES, FILE_COUNT };

constexpr const char* sFileNames[FILE_COUNT] = {"selected.state", "passed.state", "failed.state",
                                                "error.state",    "skipped.state", "times.tsv"};
constexpr const char* sNotRunName = "notrun.state";

// Why a file of the folder could not be read. The reader's reasons for a failed open or
// read say so themselves ("cannot be opened: ..."); the others say what is wrong with
// the file.
std::string unreadable(const std::string& path, const Utils::FileSystem::LineReader& reader) {
  using Failure = Utils::FileSystem::LineReader::Failure;
  const bool phrased = reader.failure() == Failure::CANNOT_OPEN || reader.failure() == Failure::READ_ERROR;
  return Detail::quoted(path) + (phrased ? " " : " cannot be read: ") + reader.reason();
}

// The file a finished test is recorded in; FILE_COUNT for a test that did not run.
int fileFor(Status status) {
  switch (status) {
    case Status::PASSED:
    case Status::FLAKY: return PASSED;
    case Status::FAILED: return FAILED;
    case Status::ERROR:
    case Status::TIMEOUT: return ERRORS;
    case Status::SKIPPED: return SKIPPED;
    case Status::NOT_RUN: return FILE_COUNT;
  }
  return FILE_COUNT;
}

std::string inDir(const std::string& dir, const char* name) {
  std::string path = dir;
  if (path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

struct StateDirReport::State {
  enum Progress : char { PENDING, FINISHED, NOT_RUN };

  std::string dir;
  Quen::Fd folder;  ///< the folder itself, where the last file is made at the end
  Quen::Fd files[FILE_COUNT];
  std::string parent;               ///< the folder's parent, to be made with it, or empty
  bool createdParent = false;       ///< open() made the folder's parent
  bool canSignal = true;            ///< see Detail::openReport
  bool createdDir = false;          ///< open() made the folder
  bool created[FILE_COUNT] = {};    ///< and these files
  bool broken = false;
  std::vector<std::string> testTags;
  std::vector<Progress> progress;  ///< by position in testTags
  std::unordered_map<std::string, std::size_t> positions;  ///< built only when needed
  std::unordered_set<std::string> noted;  ///< tags already reported as unstorable
  std::string line;

  bool write(int file, std::string_view data) {
    if (broken) return false;
    if (Detail::writeAll(files[file].get(), data, nullptr, canSignal)) return true;
    broken = true;
    Detail::noteOnStderr("[ERROR] the state folder " + Detail::quoted(dir) + " stops here: " +
                         sFileNames[file] + ": " + std::strerror(errno));
    return false;
  }

  // Says once per tag that it is left out, and answers whether it can be written.
  bool check(const std::string& tag) {
    if (storable(tag)) return true;
    if (noted.insert(tag).second)
      Detail::noteOnStderr("the state folder " + Detail::quoted(dir) + " leaves out the tag " +
                           Detail::quoted(tag) +
                           ": a state-file line cannot hold a line feed or end in a carriage return");
    return false;
  }

  // Where `tag` stands in the run, trusting the runner's index first.
  std::size_t position(const std::string& tag, int index) {
    const auto i = static_cast<std::size_t>(index - 1);
    if (index >= 1 && i < testTags.size() && testTags[i] == tag) return i;
    if (positions.empty())
      for (std::size_t k = 0; k < testTags.size(); ++k) positions.emplace(testTags[k], k);
    const auto it = positions.find(tag);
    return it == positions.end() ? testTags.size() : it->second;
  }
};

StateDirReport::StateDirReport(std::string dir, bool makeParent) : mState(std::make_unique<State>()) {
  if (makeParent) {
    // "a/b" and "a/b/" have the parent "a"; "b" and "/b" none to make.
    const std::size_t end = dir.find_last_not_of('/');
    const std::size_t slash = end == std::string::npos ? std::string::npos : dir.rfind('/', end);
    if (slash != std::string::npos && slash != 0) mState->parent = dir.substr(0, slash);
  }
  mState->dir = std::move(dir);
}

StateDirReport::~StateDirReport() = default;

bool StateDirReport::intact() const { return !mState->broken; }

void StateDirReport::abandon() {
  State& s = *mState;
  for (int f = 0; f < FILE_COUNT; ++f) Detail::abandonReport(inDir(s.dir, sFileNames[f]), s.files[f], s.created[f]);
  s.folder.reset();
  // Only an empty folder goes; one that held something else stays.
  if (s.createdDir) ::rmdir(s.dir.c_str());
  if (s.createdParent) ::rmdir(s.parent.c_str());
  s.createdDir = s.createdParent = false;
}

std::vector<std::string> StateDirReport::filePaths(const std::string& dir) {
  std::vector<std::string> paths;
  for (const char* name : sFileNames) paths.push_back(inDir(dir, name));
  paths.push_back(inDir(dir, sNotRunName));
  return paths;
}

bool StateDirReport::storable(const std::string& tag) {
  return tag.find('\n') == std::string::npos && (tag.empty() || tag.back() != '\r');
}

bool StateDirReport::open(std::string& error) {
  State& s = *mState;
  // A refusal takes back what this call made, as abandon() does for a later one.
  const auto fail = [&](const char* reason) {
    error = "cannot write the state folder " + Detail::quoted(s.dir) + ": " + reason;
    abandon();
    return false;
  };
  if (s.dir.empty()) return fail("the path is empty");
  if (!s.parent.empty()) s.createdParent = ::mkdir(s.parent.c_str(), 0777) == 0;
  s.createdDir = ::mkdir(s.dir.c_str(), 0777) == 0;
  if (!s.createdDir) {
    if (errno != EEXIST) return fail(std::strerror(errno));
    struct stat st {};
    if (::stat(s.dir.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("not a folder");
  }
  // Held open, so that a test that changes the working folder cannot move the files.
  if (!Detail::openFolder(s.dir, s.folder)) return fail(std::strerror(errno));
  for (int f = 0; f < FILE_COUNT; ++f) {
    if (!Detail::openReportAt(s.folder.get(), sFileNames[f], inDir(s.dir, sFileNames[f]),
                              O_WRONLY | O_CREAT | O_APPEND, true, "state file", s.files[f], error,
                              &s.created[f], &s.canSignal)) {
      abandon();
      return false;
    }
  }
  // Two runs in one folder would mix their results and wipe each other's list of what
  // is left. The lock is the process's own (a record lock, not flock): it ends with the
  // process, and a test's forked child that outlives a killed run does not hold it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (Quen::retryOnEintr([&] { return ::fcntl(s.files[SELECTED].get(), F_SETLK, &whole); }) != 0)
    return fail(errno == EAGAIN || errno == EACCES ? "another run is writing it" : std::strerror(errno));
  return true;
}

void StateDirReport::runStarted(const RunSummary& run) {
  State& s = *mState;
  if (!s.files[SELECTED]) return;
  s.broken = false;
  // The old run's list of tests that did not run would be wrong for this one; it goes
  // first, so that a folder never shows it beside this run's emptied files.
  (void)::unlinkat(s.folder.get(), sNotRunName, 0);
  for (Quen::Fd& fd : s.files) Detail::truncateReport(fd.get());
  s.testTags = run.testTags;
  s.progress.assign(s.testTags.size(), State::PENDING);
  s.positions.clear();
  std::string content;
  for (const std::string& tag : s.testTags) {
    if (!s.check(tag)) continue;
    content += tag;
    content += '\n';
  }
  s.write(SELECTED, content);
}

void StateDirReport::testStarted(const Result&, int, int) {
  // Only finished tests are recorded: a test that was cut off stays to be resumed.
}

void StateDirReport::testEnded(const Result& result, int index, int) {
  State& s = *mState;
  if (!s.files[SELECTED]) return;
  const int file = fileFor(result.status);
  const std::size_t at = s.position(result.tag, index);
  if (at < s.progress.size()) s.progress[at] = file == FILE_COUNT ? State::NOT_RUN : State::FINISHED;
  if (file == FILE_COUNT || !s.check(result.tag)) return;
  s.line.assign(result.tag);
  s.line += '\n';
  if (!s.write(file, s.line)) return;
  s.line.pop_back();
  s.line += '\t';
  Detail::appendSeconds(s.line, result.seconds, 6);
  s.line += '\n';
  s.write(TIMES, s.line);
}

void StateDirReport::runEnded(const RunSummary&) {
  State& s = *mState;
  if (!s.files[SELECTED] || s.broken) return;
  std::string content;
  for (std::size_t i = 0; i < s.testTags.size(); ++i) {
    if (s.progress[i] == State::FINISHED || !storable(s.testTags[i])) continue;
    content += s.testTags[i];
    content += '\n';
  }
  Quen::Fd fd;
  std::string error;
  const std::string shown = inDir(s.dir, sNotRunName);
  if (!Detail::openReportAt(s.folder.get(), sNotRunName, shown, O_WRONLY | O_CREAT | O_TRUNC, true,
                            "state file", fd, error)) {
    s.broken = true;
    Detail::noteOnStderr("[ERROR] " + error);
    return;
  }
  if (!Detail::writeAll(fd.get(), content, nullptr, s.canSignal)) {
    s.broken = true;
    Detail::noteOnStderr("[ERROR] cannot write the state file " + Detail::quoted(shown) + ": " +
                         std::strerror(errno));
  }
}

bool StateDirReport::resumeSelection(const std::string& dir, std::vector<std::string>& testTags,
                                     std::string& error) {
  Utils::FileSystem::LineReader reader;
  const std::string base = dir.empty() ? std::string(".") : dir;
  const std::string selectedPath = inDir(base, sFileNames[SELECTED]);
  if (!reader.open(selectedPath)) {
    error = Detail::quoted(selectedPath) + " cannot be read";
    return false;
  }
  std::vector<std::string> selected;
  std::string line;
  while (reader.readLine(line)) selected.push_back(line);
  // A list that stops part way would resume only some of what is left.
  if (reader.failure() != Utils::FileSystem::LineReader::Failure::NONE) {
    error = unreadable(selectedPath, reader);
    return false;
  }

  // A missing result file only means that no test ended that way.
  std::unordered_set<std::string> finished;
  for (const int f : {PASSED, FAILED, ERRORS, SKIPPED}) {
    const std::string path = inDir(base, sFileNames[f]);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    if (reader.open(path))
      while (reader.readLine(line)) finished.insert(line);
    if (reader.failure() != Utils::FileSystem::LineReader::Failure::NONE) {
      error = unreadable(path, reader);
      return false;
    }
  }
  testTags.clear();
  for (std::string& tag : selected)
    if (finished.count(tag) == 0) testTags.push_back(std::move(tag));
  return true;
}

}  // namespace Orvane::Runner
