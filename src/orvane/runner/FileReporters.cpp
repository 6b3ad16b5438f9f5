/*
 * Finds out whether the report files asked for would overwrite one another, and makes the
 * reporters that write them. checkFileReports compares the paths by the place they lead to on
 * disk, not by their spelling, and words an error for the first clash it meets. addFileReporters
 * turns each path that is set into a reporter. Nothing is remembered between the calls, so the
 * check only helps when it is made before the reporters open their files.
 */
#include <orvane/runner/detail/FileReporters.h>

#include <orvane/runner/JUnitReport.h>
#include <orvane/runner/JsonReport.h>
#include <orvane/runner/Replay.h>
#include <orvane/runner/StateDirReport.h>
#include <orvane/utils/StringUtils.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace Orvane::Runner::Detail {

namespace {

// The file, or the folder it would be made in, and its name there.
struct Place {
  dev_t device = 0;
  ino_t inode = 0;
  // Empty when the path itself exists, because device and inode then identify it. Otherwise they
  // are the folder's, and this is the last part of the path.
  std::string name;
};

// A link to a file still to be made names the place its target will be made in.
bool placeOf(const std::string& path, Place& place, int links = 0) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    place = Place{st.st_dev, st.st_ino, std::string()};
    return true;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // stat() follows links, so a link that gets here has a target that could not be reached. The
  // limit of 8 ends the chase when links lead to each other.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && links < 8) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    const std::string to(target, static_cast<std::size_t>(length));
    // A relative target counts from the link's folder: a link out/a.xml to b.xml leads to
    // out/b.xml.
    return placeOf(to.front() == '/' ? to : folder + "/" + to, place, links + 1);
  }
  if (::stat(folder.c_str(), &st) != 0) return false;
  place = Place{st.st_dev, st.st_ino, path.substr(slash == std::string::npos ? 0 : slash + 1)};
  return true;
}

}  // namespace

bool checkFileReports(const FileReportOptions& options, std::string& error) {
  const auto quoted = [](const std::string& path) { return '"' + Utils::escapeControls(path) + '"'; };
  const auto same = [](const std::string& a, const std::string& b) {
    Place one, other;
    return placeOf(a, one) && placeOf(b, other) && one.device == other.device &&
           one.inode == other.inode && one.name == other.name;
  };
  if (!options.junitXml.empty() && !options.reportJson.empty() &&
      same(options.junitXml, options.reportJson)) {
    error = "the JUnit report and the JSON report are one file: " + quoted(options.junitXml);
    if (options.reportJson != options.junitXml) error += " and " + quoted(options.reportJson);
    return false;
  }
  const std::pair<const char*, const std::string*> reports[] = {{"JUnit", &options.junitXml},
                                                                {"JSON", &options.reportJson}};
  // A failed test's replay, TAG.tov in the replays' folder, would replace a report there
  // with such a name.
  const std::string replays = ReplayReport::folderFor(options.writeState, options.junitXml);
  for (const auto& [report, path] : reports) {
    // The size is tested first, since size() - 4 would wrap round for a shorter path. This also
    // passes over a report that was not asked for.
    if (replays.empty() || path->size() < 4 || path->compare(path->size() - 4, 4, ".tov") != 0) continue;
    // With "out" as the replays' folder, ./out/T.tov is compared with out/T.tov and clashes. A
    // path without a slash gives npos, and adding 1 wraps to 0, so the whole path is the name.
    if (!same(*path, replays + "/" + path->substr(path->rfind('/') + 1))) continue;
    error = std::string("the ") + report + " report " + quoted(*path) +
            " is named like a TOV replay in the replays' folder " + quoted(replays);
    return false;
  }
  if (options.writeState.empty()) return true;
  const std::vector<std::string> stateFiles = StateDirReport::filePaths(options.writeState);
  for (const auto& [report, path] : reports) {
    if (path->empty()) continue;
    for (const std::string& file : stateFiles) {
      if (!same(*path, file)) continue;
      error = std::string("the ") + report + " report " + quoted(*path) +
              " is a file of the state folder: " + quoted(file);
      return false;
    }
  }
  return true;
}

void addFileReporters(const FileReportOptions& options,
                      std::vector<std::unique_ptr<Reporter>>& reporters) {
  if (!options.junitXml.empty()) reporters.push_back(std::make_unique<JUnitReport>(options.junitXml));
  if (!options.reportJson.empty())
    reporters.push_back(std::make_unique<JsonReport>(options.reportJson));
  if (!options.writeState.empty())
    reporters.push_back(std::make_unique<StateDirReport>(options.writeState, options.writeStateInShard));
}

bool resumeSelection(const std::string& dir, std::vector<std::string>& testTags,
                     std::string& error) {
  return StateDirReport::resumeSelection(dir, testTags, error);
}

}  // namespace Orvane::Runner::Detail
