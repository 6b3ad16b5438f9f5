// orvane-report: merges the reports of a sharded run into one set.
//   orvane-report merge OUT.xml IN.xml...        JUnit reports (--junit-xml)
//   orvane-report merge-state OUTDIR INDIR...    state folders (--write-state)
// Exit status: 0 merged, 1 a bad command line or an input that was refused.
#include "JUnitMerge.h"
#include "OutputFile.h"
#include "StateMerge.h"

#include <orvane/utils/StringUtils.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const sUsage =
    "Usage: orvane-report merge OUT.xml IN.xml...\n"
    "       orvane-report merge-state OUTDIR INDIR...\n"
    "\n"
    "merge        merges the JUnit reports of a run's shards (--junit-xml) into OUT.xml:\n"
    "             one suite per family, the test cases in input order, every count\n"
    "             summed. It reads only the JUnit dialect that Orvane's runner writes,\n"
    "             with a small, strict reader that is not a general XML parser: another\n"
    "             tool's report, one cut off by a killed run, or one holding characters\n"
    "             that XML 1.0 does not allow, is refused.\n"
    "merge-state  merges the shards' state folders (--write-state) into OUTDIR:\n"
    "             selected, passed, failed, error, skipped and notrun.state, each tag once,\n"
    "             and times.tsv with each tag's mean seconds, ready for --shard-times.\n"
    "             A test one folder left unrun and another finished (a killed shard and\n"
    "             its resumption) counts as run; a killed run's folder left unrun the\n"
    "             tests of its selection that have no result.\n"
    "\n"
    "A refused input is named with the reason, and nothing is written: the outputs are\n"
    "written to temporary files and renamed into place. An input given twice, an output\n"
    "that is one of the inputs, and an output named like a shard's own, are refused.\n"
    "Exit status 0 merged, 1 not.\n";

// An input named twice (by the same or another path) would count its tests twice, and
// an output that is one of the inputs would be replaced by the merge of the others.
// `kind` is "file" or "folder", for the message.
bool distinct(const std::string& output, const std::vector<std::string>& inputs, const char* kind,
              std::string& error) {
  struct Seen {
    dev_t device;
    ino_t inode;
    const std::string* name;
  };
  std::vector<Seen> seen;
  for (const std::string& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) continue;  // the merge says why it cannot read it
    for (const Seen& earlier : seen) {
      if (earlier.device != st.st_dev || earlier.inode != st.st_ino) continue;
      error = OrvaneReport::quoted(input) + " is the same input as " + OrvaneReport::quoted(*earlier.name);
      return false;
    }
    seen.push_back(Seen{st.st_dev, st.st_ino, &input});
  }
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return true;  // a new output replaces nothing
  for (const Seen& input : seen) {
    if (input.device != st.st_dev || input.inode != st.st_ino) continue;
    error = std::string("the output ") + OrvaneReport::quoted(output) + " is the same " + kind +
            " as the input " + OrvaneReport::quoted(*input.name);
    return false;
  }
  return true;
}

// The label that a sharded run puts into each shard's file and folder names
// ("r.shard-0-of-3.xml", "state/shard-0-of-3"), found in the last part of `path`.
std::string shardLabel(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::string();
  const std::size_t slash = path.rfind('/', end);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end + 1 - (slash + 1));
  const auto digits = [&](std::size_t& at) {
    const std::size_t from = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at > from;
  };
  for (std::size_t at = name.find("shard-"); at != std::string::npos; at = name.find("shard-", at + 1)) {
    std::size_t i = at + 6;
    if (!digits(i) || name.compare(i, 4, "-of-") != 0) continue;
    i += 4;
    if (digits(i)) return name.substr(at, i - at);
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(sUsage, stdout);
    return 0;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if ((command != "merge" && command != "merge-state") || argc < 4) {
    if (!command.empty() && command != "merge" && command != "merge-state")
      std::fprintf(stderr, "orvane-report: unknown command: %s\n",
                   Orvane::Utils::escapeControls(command).c_str());
    std::fputs(sUsage, stderr);
    return 1;
  }
  const std::vector<std::string> inputs(argv + 3, argv + argc);
  const char* const kind = command == "merge" ? "file" : "folder";
  std::string error;
  // `merge out/r.shard-*.xml` makes the first shard's report the output, and would
  // replace it with the merge of the others.
  const std::string label = shardLabel(argv[2]);
  if (!label.empty()) {
    std::fprintf(stderr, "orvane-report: the output %s is a shard's own (its name carries %s); name the merged %s first\n",
                 OrvaneReport::quoted(argv[2]).c_str(), OrvaneReport::quoted(label).c_str(), kind);
    return 1;
  }
  const bool merged = distinct(argv[2], inputs, kind, error) &&
                      (command == "merge" ? OrvaneReport::mergeJUnit(argv[2], inputs, error)
                                          : OrvaneReport::mergeState(argv[2], inputs, error));
  if (!merged) {
    std::fprintf(stderr, "orvane-report: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
