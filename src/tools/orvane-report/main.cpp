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
    "             A folder whose run did not end (no notrun.state) is refused.\n"
    "\n"
    "A refused input is named with the reason, and nothing is written: the outputs are\n"
    "written to temporary files and renamed into place. An input given twice, and an\n"
    "output that is one of the inputs, are refused.\n"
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
  std::string error;
  const bool merged = distinct(argv[2], inputs, command == "merge" ? "file" : "folder", error) &&
                      (command == "merge" ? OrvaneReport::mergeJUnit(argv[2], inputs, error)
                                          : OrvaneReport::mergeState(argv[2], inputs, error));
  if (!merged) {
    std::fprintf(stderr, "orvane-report: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
