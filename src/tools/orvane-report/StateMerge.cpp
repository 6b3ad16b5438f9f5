#include "StateMerge.h"

#include "OutputFile.h"

#include <orvane/runner/Sharding.h>
#include <orvane/utils/LineReader.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace OrvaneReport {

namespace {

const char* const sStateFiles[] = {"selected.state", "passed.state", "failed.state",
                                   "error.state",    "skipped.state", "notrun.state"};
constexpr std::size_t sSelected = 0, sNotRun = 5;

std::string inDir(const std::string& dir, const char* name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A state file is read as the runner reads one for -f: line by line, with the
// library's reader and its limits.
bool readLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  using Orvane::Utils::FileSystem::LineReader;
  LineReader reader;
  lines.clear();
  std::string line;
  if (reader.open(path))
    while (reader.readLine(line)) lines.push_back(line);
  if (reader.failure() == LineReader::Failure::NONE) return true;
  error = quoted(path) + ": " + reader.reason();
  return false;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool mergeState(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
  constexpr std::size_t sFiles = sizeof sStateFiles / sizeof *sStateFiles;
  std::string merged[sFiles];
  std::unordered_set<std::string> seen[sFiles];
  struct Time {
    double sum = 0;
    unsigned count = 0;
  };
  std::vector<std::string> timeOrder;
  std::unordered_map<std::string, Time> times;
  std::vector<std::string> lines;

  // A test that one folder left unrun may have run in another: a killed shard and its
  // resumption into a folder of its own. So the tests left unrun are gathered per folder
  // and kept only where no other folder finished them.
  std::vector<std::vector<std::string>> notRun;
  constexpr int sManyFolders = -1;
  std::unordered_map<std::string, int> finishedIn;  // the folder, or sManyFolders
  for (std::size_t d = 0; d < inputs.size(); ++d) {
    const std::string& dir = inputs[d];
    std::unordered_set<std::string> finishedHere;
    std::vector<std::string> selected;
    notRun.emplace_back();
    for (std::size_t f = 0; f < sFiles; ++f) {
      const std::string path = inDir(dir, sStateFiles[f]);
      // Only selected.state makes a folder a state folder; the others may be missing.
      // The runner writes notrun.state as its run ends: without it (a killed run), the
      // tests of the folder's selection that have no result are the ones left unrun.
      if (f > sSelected && !exists(path)) {
        if (f == sNotRun)
          for (const std::string& tag : selected)
            if (finishedHere.count(tag) == 0) notRun.back().push_back(tag);
        continue;
      }
      if (!readLines(path, lines, error)) {
        if (f == sSelected) error = quoted(dir) + ": not a state folder of the runner: " + error;
        return false;
      }
      if (f == sSelected) selected = lines;
      if (f == sNotRun) {
        notRun.back() = lines;
        continue;
      }
      for (const std::string& tag : lines) {
        if (f != sSelected) {
          finishedHere.insert(tag);
          const auto [at, added] = finishedIn.emplace(tag, static_cast<int>(d));
          if (!added && at->second != static_cast<int>(d)) at->second = sManyFolders;
        }
        if (!seen[f].insert(tag).second) continue;
        merged[f] += tag;
        merged[f] += '\n';
      }
    }
    const std::string timesPath = inDir(dir, "times.tsv");
    if (!exists(timesPath)) continue;
    if (!readLines(timesPath, lines, error)) return false;
    std::size_t number = 0;
    for (const std::string& line : lines) {
      ++number;
      const std::size_t tab = line.rfind('\t');
      const std::string seconds = tab == std::string::npos ? std::string() : line.substr(tab + 1);
      double value = 0;
      if (tab == std::string::npos || !Orvane::Runner::parseRecordedSeconds(seconds, value)) {
        error = quoted(timesPath) + ", line " + std::to_string(number) + ": not \"tag<TAB>seconds\"";
        return false;
      }
      const std::string tag = line.substr(0, tab);
      auto [at, added] = times.emplace(tag, Time());
      if (added) timeOrder.push_back(tag);
      at->second.sum += value;
      ++at->second.count;
    }
  }

  for (std::size_t d = 0; d < notRun.size(); ++d) {
    for (const std::string& tag : notRun[d]) {
      const auto finished = finishedIn.find(tag);
      if (finished != finishedIn.end() && finished->second != static_cast<int>(d)) continue;
      if (!seen[sNotRun].insert(tag).second) continue;
      merged[sNotRun] += tag;
      merged[sNotRun] += '\n';
    }
  }

  std::string timesText;
  for (const std::string& tag : timeOrder) {
    const Time& t = times[tag];
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.6f", t.sum / t.count);
    timesText += tag + "\t" + seconds + "\n";
  }
  const bool made = ::mkdir(output.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) {
    error = "cannot create " + quoted(output) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::pair<std::string, std::string_view>> files;
  for (std::size_t f = 0; f < sFiles; ++f) files.emplace_back(inDir(output, sStateFiles[f]), merged[f]);
  files.emplace_back(inDir(output, "times.tsv"), timesText);
  if (replaceFiles(files, error)) return true;
  // Nothing is written: not even the folder.
  if (made) ::rmdir(output.c_str());
  return false;
}

}  // namespace OrvaneReport
