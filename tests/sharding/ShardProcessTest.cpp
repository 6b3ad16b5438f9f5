// A runner application as a process: its listings, exclusion, shards from the options
// and the environment, the shards' report files and their merge, and the run's status
// on the bus as quenctl list and quenctl watch show it.
#include "doubles/LineChild.h"
#include "integration/LiveBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Every sharding variable unset, so that the environment of the test run cannot cut.
const EnvironmentChanges sNoShards = {{"TEST_TOTAL_SHARDS", ""}, {"TEST_SHARD_INDEX", ""},
                                      {"CI_NODE_TOTAL", ""},     {"CI_NODE_INDEX", ""},
                                      {"NO_COLOR", ""},          {"CLICOLOR_FORCE", ""}};

// Runs the shard probe with the blanked sharding variables first and the caller's changes after
// them. The order matters: a test that sets TEST_TOTAL_SHARDS to 3 has two entries for that name
// in the list and relies on the later one holding.
ProgramRun probe(Args args, const EnvironmentChanges& env = {}) {
  // The program's path has to be the first element, since the list is the whole command line. The
  // arguments come by value, so a caller can pass the same list to several runs, as the shard
  // tests do.
  args.insert(args.begin(), builtProgram("orvane_shard_probe"));
  EnvironmentChanges all = sNoShards;
  all.insert(all.end(), env.begin(), env.end());
  return runProgram(args, all);
}

// Splits on newlines without a trailing empty element: "a\nb\n" gives two lines and an empty text
// gives none. A last line without its newline counts as well, so comparisons made through this
// function do not notice whether the final newline is there.
Lines lines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// True for files and folders alike, and it follows symbolic links, so a link whose target is gone
// counts as absent. A failed stat for another reason, such as a folder that cannot be searched,
// also reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The tags of the console's "[i/n] tag  status" lines, in order.
Lines ranTags(const std::string& console) {
  // Takes "[1/5] a1-x  status" apart by position: "] " is found at 4, so the tag starts at 6, and
  // the next blank at 10 ends it, which gives the four characters "a1-x".
  Lines tags;
  for (const std::string& line : lines(console)) {
    // Console lines that do not begin with a bracket, such as a summary or the "shard-0-of-2: "
    // line, carry no result. The test for an empty line comes first so that the first character
    // can be read.
    if (line.empty() || line[0] != '[') continue;
    const std::size_t start = line.find("] ") + 2;
    tags.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return tags;
}

// In the order in which the probe adds them, and two tests depend on positions: one inserts the
// shared group's extra test at index 3, right after the three of a1, and one drops the last
// element to leave out "wait". A new probe test has to keep both in step.
const Lines sEveryTest = {"a1-x", "a1-y", "a1-z", "a2-x", "b1-x", "b1-y", "b2-x", "b3-x", "fail-one", "wait"};

// The suites with parameters for exclusion, shard errors and watch signals derive from this
// fixture, so their tests also begin with a daemon started.
class ShardProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { startDaemon(); }
};

// Ties three things together: what the listing prints, what a run takes from that listing as a
// state file, and what a run takes from the same tags. The selection resolves to eight tests, all
// but "fail-one" and "wait", so the runs can end by themselves and with status 0.
TEST_F(ShardProcessTest, FlatListingIsAStateFileOfTheSameRun) {
  const ProgramRun all = probe({"--list-tests"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(lines(all.out), sEveryTest);
  EXPECT_EQ(all.err, "");

  // Overlapping shortcuts: each test once, in the order the run takes them.
  const ProgramRun listed = probe({"--list-tests", "-t", "overlap", "-t", "b3-x"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  TempDir dir;
  // The listing goes into the state file unchanged. A heading, a count or a tag printed twice in
  // the listing would therefore reach the run as input, and the comparison of the tags that ran
  // would show it.
  const std::string state = dir.write("s.state", listed.out);
  const ProgramRun ran = probe({"--batch", "-f", state});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ranTags(ran.out), lines(listed.out));
  // Repeats the run from the tags themselves. Without it, a listing in the wrong order would pass,
  // because the run from the state file would merely follow that order.
  EXPECT_EQ(ranTags(probe({"--batch", "-t", "overlap", "-t", "b3-x"}).out), lines(listed.out));
}

// A group in two families: its tests are listed once each, each with its own family.
TEST_F(ShardProcessTest, GroupSharedByTwoFamiliesListsItsTestsOnce) {
  // The variable makes the probe add "a1-w" to the group a1 under the family gamma, after all its
  // other tests.
  const EnvironmentChanges shared{{"ORVANE_SHARD_PROBE_SHARED_GROUP", "1"}};
  const ProgramRun flat = probe({"--list-tests"}, shared);
  ASSERT_EQ(flat.status, 0) << flat.err;
  Lines expected = sEveryTest;
  // Index 3 is the place right after "a1-z". The extra test is expected beside the others of its
  // group although the probe adds it last, after the tests of ctl.
  expected.insert(expected.begin() + 3, "a1-w");
  EXPECT_EQ(lines(flat.out), expected);

  const ProgramRun json = probe({"--list-tests=json", "-t", "a1"}, shared);
  ASSERT_EQ(json.status, 0) << json.err;
  const Lines listed = lines(json.out);
  // Finds the lines of the JSON listing that describe one test. The prefix includes the "group"
  // key because the objects of families, groups and shortcuts also begin with a tag but go on with
  // another key. It counts on the listing putting one object on a line.
  auto testLine = [&](const std::string& tag) {
    Lines found;
    for (const std::string& line : listed)
      if (line.rfind("{\"tag\": \"" + tag + "\", \"group\"", 0) == 0) found.push_back(line);
    return found;
  };
  // Must be an assertion that ends the test, since the next line reads element 0 of the same
  // result. A size of 2 would mean that the test was listed once for each family that has the
  // group.
  ASSERT_EQ(testLine("a1-w").size(), 1u) << json.out;
  EXPECT_NE(testLine("a1-w")[0].find("\"family\": \"gamma\""), std::string::npos) << json.out;
  ASSERT_EQ(testLine("a1-x").size(), 1u) << json.out;
  EXPECT_NE(testLine("a1-x")[0].find("\"family\": \"alpha\""), std::string::npos) << json.out;
}

TEST_F(ShardProcessTest, JsonListingNamesFamiliesGroupsTestsShortcutsAndPlaceholders) {
  const ProgramRun r = probe({"--list-tests=json", "-t", "quick", "-t", "nowhere-yet"});
  // An unknown selected tag fails the listing as it fails a run.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[ERROR] Unknown tag: nowhere-yet\n");
  // The known tag "quick" stands first in the selection, yet nothing of it is printed: a reader of
  // the output gets a full JSON document or none at all.
  EXPECT_EQ(r.out, "");

  // "heavy" stands for a2-x and all of beta. Without b3-x that leaves a2-x, b1-x, b1-y and b2-x,
  // and the group b3, now without tests, has to vanish from its family's list as well as from the
  // groups.
  const ProgramRun json = probe({"--list-tests=json", "-t", "heavy", "--exclude-tag=b3-x"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Groups and tests differ in their shortcuts: "quick" names only b1-x, so that test carries it
  // and the group b1 does not. "heavy" names a2-x, the one test of a2, so there the group carries
  // it too. The shortcuts' own definitions are not cut down to the selection: "quick" and
  // "everything" appear with all their members.
  const Lines expected = {
      "{",
      "\"shard\": {\"index\": 0, \"count\": 1},",
      "\"families\": [",
      "{\"tag\": \"alpha\", \"groups\": [\"a2\"]},",
      "{\"tag\": \"beta\", \"groups\": [\"b1\", \"b2\"]}",
      "],",
      "\"groups\": [",
      "{\"tag\": \"a2\", \"family\": \"alpha\", \"tests\": [\"a2-x\"], \"shortcuts\": [\"heavy\", \"overlap\", \"everything\"]},",
      "{\"tag\": \"b1\", \"family\": \"beta\", \"tests\": [\"b1-x\", \"b1-y\"], \"shortcuts\": [\"heavy\", \"overlap\", \"everything\"]},",
      "{\"tag\": \"b2\", \"family\": \"beta\", \"tests\": [\"b2-x\"], \"shortcuts\": [\"heavy\", \"overlap\", \"everything\"]}",
      "],",
      "\"tests\": [",
      "{\"tag\": \"a2-x\", \"group\": \"a2\", \"family\": \"alpha\", \"weight\": 5, \"shortcuts\": [\"heavy\", \"overlap\", \"everything\"]},",
      "{\"tag\": \"b1-x\", \"group\": \"b1\", \"family\": \"beta\", \"weight\": 1, \"shortcuts\": [\"quick\", \"heavy\", \"overlap\", \"everything\"]},",
      "{\"tag\": \"b1-y\", \"group\": \"b1\", \"family\": \"beta\", \"weight\": 2, \"shortcuts\": [\"heavy\", \"overlap\", \"everything\"]},",
      "{\"tag\": \"b2-x\", \"group\": \"b2\", \"family\": \"beta\", \"weight\": 3, \"shortcuts\": [\"heavy\", \"overlap\", \"everything\"]}",
      "],",
      "\"shortcuts\": [",
      "{\"tag\": \"quick\", \"members\": [\"a1\", \"b1-x\"]},",
      "{\"tag\": \"heavy\", \"members\": [\"a2-x\", \"beta\"]},",
      "{\"tag\": \"overlap\", \"members\": [\"quick\", \"heavy\", \"a1-x\"]},",
      "{\"tag\": \"everything\", \"members\": [\"alpha\", \"beta\"]}",
      "],",
      "\"placeholders\": []",
      "}",
  };
  EXPECT_EQ(lines(json.out), expected);
}

// One command line for the probe and what it has to answer. The placeholder is needed because the
// state file lies in a temporary folder whose path is known only once the test runs.
struct ExcludeCase {
  const char* name;
  Args args;  // "{file}" stands for a state file holding "a1\nb2-x\n"
  // Tells two kinds of failure apart: 1 for an unknown tag or a state file that cannot be opened,
  // 4 for a run whose exclusions leave no test.
  int status;
  // Compared only when the first argument is --list-tests. In the rows that start a run it is left
  // empty and is not looked at.
  Lines listed;
  std::string err;
};

// GoogleTest finds this by the parameter's type and prints the case's name in its messages.
// Without it, the library would fall back to a dump of the object's bytes. It has to stay in the
// namespace of the type.
void PrintTo(const ExcludeCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would make the class ambiguous.
class ExcludeTest : public ShardProcessTest, public ::testing::WithParamInterface<ExcludeCase> {};

TEST_P(ExcludeTest, LeavesOutWhatTheTagStandsFor) {
  const ExcludeCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.write("exclude.state", "a1\nb2-x\n");
  // The parameter is constant and shared, so the placeholder is filled in on a copy.
  Args args = c.args;
  for (std::string& arg : args)
    if (arg.find("{file}") != std::string::npos) arg.replace(arg.find("{file}"), 6, file);
  const ProgramRun r = probe(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  // A run prints results and no bare tags, so only a listing's output can be compared with the
  // expected tags. Status and error text are compared for both.
  if (args[0] == "--list-tests") {
    EXPECT_EQ(lines(r.out), c.listed);
  }
  EXPECT_EQ(r.err, c.err);
}

// The lists follow from the probe's tests. "everything" has eight; "quick" takes away the three of
// a1 and b1-x, which leaves a2-x, b1-y, b2-x and b3-x. In "Family" no tag is selected, so all ten
// are the start, less four of beta and two of ctl. A known tag outside the selection is accepted,
// while an unknown one is an error for a listing and for a run.
const ExcludeCase sExcludeCases[] = {
    {"Shortcut", {"--list-tests", "-t", "everything", "--exclude-tag=quick"}, 0, {"a2-x", "b1-y", "b2-x", "b3-x"}, ""},
    {"GroupAndTest", {"--list-tests", "-t", "everything", "--exclude-tag=a1", "--exclude-tag=b1-y"}, 0,
     {"a2-x", "b1-x", "b2-x", "b3-x"}, ""},
    {"Family", {"--list-tests", "--exclude-tag=beta", "--exclude-tag=ctl"}, 0, {"a1-x", "a1-y", "a1-z", "a2-x"}, ""},
    {"StateFile", {"--list-tests", "-t", "everything", "--exclude-state-file={file}"}, 0,
     {"a2-x", "b1-x", "b1-y", "b3-x"}, ""},
    {"NotSelectedIsHarmless", {"--list-tests", "-t", "a2-x", "--exclude-tag=b1"}, 0, {"a2-x"}, ""},
    {"Unknown", {"--list-tests", "-t", "everything", "--exclude-tag=nope"}, 1, {}, "[ERROR] Unknown tag: nope\n"},
    {"UnknownInARun", {"--batch", "-t", "a1", "--exclude-tag=nope"}, 1, {}, "[ERROR] Unknown tag: nope\n"},
    {"EverythingLeavesNothing", {"--batch", "-t", "alpha", "--exclude-tag=alpha"}, 4, {}, ""},
    {"MissingStateFile", {"--list-tests", "--exclude-state-file=/nonexistent/x.state"}, 1, {},
     "[ERROR] The state-file \"/nonexistent/x.state\" cannot be opened.\n"},
};

// The names must be unique within the suite and made of letters, digits and underscores, as
// GoogleTest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(Tags, ExcludeTest, ::testing::ValuesIn(sExcludeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the cut for several shard counts by putting all shards of one count together again.
// Listings suffice for that, so the failing test can be part of the selection without failing a
// command.
TEST_F(ShardProcessTest, ShardsCoverTheSelectionOnceWithWholeGroupsInOrder) {
  const Args selection = {"-t", "overlap", "-t", "everything", "-t", "fail-one"};
  Args listAll = {"--list-tests"};
  listAll.insert(listAll.end(), selection.begin(), selection.end());
  const Lines all = lines(probe(listAll).out);
  // Four tests of alpha, four of beta and "fail-one", though "overlap" and "everything" name most
  // of them more than once. An assertion, because a short or empty list would make the comparisons
  // below mean little.
  ASSERT_EQ(all.size(), 9u);
  // With 12 shards for nine tests some shards must be empty, and their listings still have to end
  // with status 0. A count of 1 is the uncut case given through the options.
  for (const int count : {1, 2, 3, 4, 12}) {
    // A multiset, so that a test given to two shards is counted twice and the comparison after the
    // loop fails. A set would hide the repetition.
    std::multiset<std::string> seen;
    std::set<std::string> groupsSeen;
    for (int index = 0; index < count; ++index) {
      Args args = listAll;
      args.push_back("--shard-count=" + std::to_string(count));
      args.push_back("--shard-index=" + std::to_string(index));
      const ProgramRun r = probe(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Lines shard = lines(r.out);
      // A shard runs its tests in selection order, and the same cut every time.
      std::size_t at = 0;
      // Walks both lists forward together: the position in the full list only advances, so a tag
      // that stands before the previous one is not found and the position runs to the end. The
      // position stays on a match, so a tag listed twice in a row gets past this loop; the
      // multiset catches that.
      for (const std::string& tag : shard) {
        while (at < all.size() && all[at] != tag) ++at;
        EXPECT_LT(at, all.size()) << tag << " out of order in shard " << index << " of " << count;
      }
      EXPECT_EQ(probe(args).out, r.out);
      std::set<std::string> groups;
      for (const std::string& tag : shard) {
        seen.insert(tag);
        // The first two characters stand for the group: "a1-x" gives "a1". For "fail-one" they
        // give "fa", which is not its group's name but is distinct from the others, and that is
        // all the check needs. They are gathered for one shard first, since a group may well
        // repeat within it.
        groups.insert(tag.substr(0, 2));
      }
      for (const std::string& group : groups)
        EXPECT_TRUE(groupsSeen.insert(group).second) << "group " << group << " split, " << count << " shards";
    }
    // One comparison proves both halves: a test missing from all shards makes the left side
    // smaller, a test in two shards makes it larger.
    EXPECT_EQ(seen, std::multiset<std::string>(all.begin(), all.end())) << count << " shards";
  }
}

// Uses the cut made by the options as the reference, then asks for the same shard through the
// environment and compares the listings.
TEST_F(ShardProcessTest, EnvironmentGivesTheShardBelowTheOptions) {
  const Args list = {"--list-tests", "-t", "everything"};
  const auto shard = [&](int index, int count) {
    Args args = list;
    args.push_back("--shard-count=" + std::to_string(count));
    args.push_back("--shard-index=" + std::to_string(index));
    return probe(args).out;
  };
  const std::string first = shard(0, 3), second = shard(1, 3);
  // The comparisons below tell index 0 from index 1 by their listings, so they would prove nothing
  // if the two shards were alike.
  EXPECT_NE(first, second);
  EXPECT_EQ(probe(list, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "1"}}).out, second);
  // GitLab counts from 1.
  EXPECT_EQ(probe(list, {{"CI_NODE_TOTAL", "3"}, {"CI_NODE_INDEX", "2"}}).out, second);
  // The two pairs of variables disagree on purpose: the TEST_ pair asks for the first shard, the
  // CI_NODE_ pair for the second. The first shard's listing shows which pair wins.
  EXPECT_EQ(probe(list, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "0"}, {"CI_NODE_TOTAL", "3"},
                         {"CI_NODE_INDEX", "2"}})
                .out,
            first);
  Args explicitFirst = list;
  explicitFirst.insert(explicitFirst.end(), {"--shard-count=3", "--shard-index=0"});
  // With the shard given by options, values in the environment that would otherwise be errors must
  // not disturb the listing.
  EXPECT_EQ(probe(explicitFirst, {{"TEST_TOTAL_SHARDS", "bad"}, {"CI_NODE_TOTAL", "bad"}}).out, first);
  // A job that is not parallel: GitLab sets the total to 1 and no index.
  EXPECT_EQ(probe(list, {{"CI_NODE_TOTAL", "1"}}).out, probe(list).out);

  TempDir dir;
  const std::string status = dir.path() + "/shard-status";
  // Bazel takes the touched file as the sign that a test program understands sharding. A listing
  // has to touch it too, as this command runs no test.
  EXPECT_EQ(probe(list, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "0"}, {"TEST_SHARD_STATUS_FILE", status}}).status, 0);
  EXPECT_TRUE(exists(status)) << "Bazel's shard status file was not touched";
}

// One bad shard setting, from the options, the environment or the file of times. The arguments are
// added after --list-tests, and both they and the expected message may contain "{times}" for the
// path of that file.
struct ShardErrorCase {
  const char* name;
  Args args;
  EnvironmentChanges env;
  std::string err;
};

void PrintTo(const ShardErrorCase& c, std::ostream* os) { *os << c.name; }

class ShardErrorTest : public ShardProcessTest, public ::testing::WithParamInterface<ShardErrorCase> {};

TEST_P(ShardErrorTest, FailsWithStatusOneNamingTheValue) {
  const ShardErrorCase& c = GetParam();
  TempDir dir;
  const std::string times = dir.write("times.tsv", "a1-x\t1\nb1-x\t1\na1-x\t2\n");
  // Works on its own copy of the text, so the table stays unchanged. Seven is the length of
  // "{times}"; a text without it comes back as it was, which is the case for most rows.
  const auto fill = [&](std::string text) {
    const std::size_t at = text.find("{times}");
    return at == std::string::npos ? text : text.replace(at, 7, times);
  };
  Args args = {"--list-tests"};
  for (const std::string& arg : c.args) args.push_back(fill(arg));
  const ProgramRun r = probe(args, c.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The expected message goes through the same replacement as the arguments, so the path in it is
  // the one the probe was given.
  EXPECT_EQ(r.err, fill(c.err));
}

// The rows fix the order of the checks as well: "CountNotANumber" gives no index, yet the message
// is about the count, so the value is checked before the pair. The ranges differ by source: for a
// count of 3 the option takes 0 to 2, while GitLab's index for a total of 2 takes 1 to 2 and so
// refuses 0.
const ShardErrorCase sShardErrorCases[] = {
    {"CountZero", {"--shard-count=0", "--shard-index=0"}, {},
     "[ERROR] Malformed argument to shard-count option: 0 (a whole number of at least 1)\n"},
    {"CountNegative", {"--shard-count=-2", "--shard-index=0"}, {},
     "[ERROR] Malformed argument to shard-count option: -2 (a whole number of at least 1)\n"},
    {"CountNotANumber", {"--shard-count=two"}, {},
     "[ERROR] Malformed argument to shard-count option: two (a whole number of at least 1)\n"},
    {"CountWithASign", {"--shard-count=+2", "--shard-index=0"}, {},
     "[ERROR] Malformed argument to shard-count option: +2 (a whole number of at least 1)\n"},
    {"IndexOutOfRange", {"--shard-count=3", "--shard-index=3"}, {},
     "[ERROR] Bad shard index --shard-index=3: out of range for --shard-count=3 (0 to 2)\n"},
    {"IndexWithoutCount", {"--shard-index=1"}, {}, "[ERROR] --shard-index=1 needs --shard-count\n"},
    {"CountWithoutIndex", {"--shard-count=2"}, {}, "[ERROR] --shard-count=2 needs --shard-index\n"},
    {"EnvCountZero", {}, {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
     "[ERROR] Bad shard setting TEST_TOTAL_SHARDS=0: not a whole number of at least 1\n"},
    {"EnvIndexNotANumber", {}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "x1"}},
     "[ERROR] Bad shard setting TEST_SHARD_INDEX=x1: not a whole number\n"},
    {"EnvIndexMissing", {}, {{"TEST_TOTAL_SHARDS", "2"}},
     "[ERROR] Bad shard setting TEST_TOTAL_SHARDS=2: TEST_SHARD_INDEX is not set\n"},
    {"GitLabIndexZero", {}, {{"CI_NODE_TOTAL", "2"}, {"CI_NODE_INDEX", "0"}},
     "[ERROR] Bad shard setting CI_NODE_INDEX=0: out of range for CI_NODE_TOTAL=2 (1 to 2)\n"},
    {"TimesDuplicate", {"--shard-count=2", "--shard-index=0", "--shard-times={times}"}, {},
     "[ERROR] The shard times \"{times}\", line 3: the tag \"a1-x\" is on line 1 already\n"},
    // Checked where nothing is cut too, before the job goes parallel.
    {"TimesWithoutShards", {"--shard-times={times}"}, {},
     "[ERROR] The shard times \"{times}\", line 3: the tag \"a1-x\" is on line 1 already\n"},
};

INSTANTIATE_TEST_SUITE_P(Settings, ShardErrorTest, ::testing::ValuesIn(sShardErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Measured times must take the place of the declared weights. By weight a2-x is 5 of 15 and would
// not fill a shard alone; by time it is 30 against 7 for all the others together, 3 for a1, 2 for
// b1, 1.5 for b2 and 0.5 for b3.
TEST_F(ShardProcessTest, TimesBalanceTheShardsAndUnknownTagsWarnOnce) {
  TempDir dir;
  // a2-x is slow: it gets a shard of its own, and everything else shares the other.
  const std::string times = dir.write("times.tsv",
                                      "a2-x\t30\na1-x\t1\na1-y\t1\na1-z\t1\nghost\t4\nb1-x\t1\nb1-y\t1\n"
                                      "b2-x\t1.5\nb3-x\t0.5\nspook\t1\n");
  const Args args = {"--list-tests", "-t", "everything", "--shard-count=2", "--shard-times=" + times};
  Args first = args, second = args;
  first.push_back("--shard-index=0");
  second.push_back("--shard-index=1");
  const ProgramRun r = probe(first);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), (Lines{"a2-x"}));
  // "ghost" and "spook" are the two tags that the probe does not have. They share one line, which
  // gives the number and the first name, and the status stays 0. The whole error output is
  // compared, so a second warning would fail here.
  EXPECT_EQ(r.err, "[WARNING] The shard times \"" + times + "\" name 2 unknown tags (the first: \"ghost\"); ignored.\n");
  EXPECT_EQ(lines(probe(second).out), (Lines{"a1-x", "a1-y", "a1-z", "b1-x", "b1-y", "b2-x", "b3-x"}));
}

// Follows the files of a sharded run from end to end: two shards given the same report paths, one
// merged report and one merged state folder, and then a listing that cuts by the merged times.
TEST_F(ShardProcessTest, ShardsWriteTheirOwnReportsAndTheMergeIsOneValidReport) {
  TempDir dir;
  const std::string junit = dir.path() + "/r.xml", state = dir.path() + "/state";
  std::vector<std::string> reports, folders;
  for (int index = 0; index < 2; ++index) {
    // Both runs get the same two paths, and the shard's name is worked into them: "r.xml" becomes
    // "r.shard-0-of-2.xml", and the state folder gets a subfolder "shard-0-of-2". One of the
    // shards holds the failing test, so the loop asks for the files and the console's prefix and
    // not for a status.
    const ProgramRun r = probe({"--batch", "-t", "everything", "-t", "fail-one", "--shard-count=2",
                                "--shard-index=" + std::to_string(index), "--junit-xml=" + junit,
                                "--write-state=" + state});
    EXPECT_EQ(r.out.rfind("shard-" + std::to_string(index) + "-of-2: ", 0), 0u) << r.out;
    reports.push_back(dir.path() + "/r.shard-" + std::to_string(index) + "-of-2.xml");
    folders.push_back(state + "/shard-" + std::to_string(index) + "-of-2");
    // Ends the test when a report is missing, since the merges below take these paths as their
    // inputs.
    ASSERT_TRUE(exists(reports.back()));
    ASSERT_TRUE(exists(folders.back() + "/selected.state"));
  }
  // The path as given must stay unused. If the shards wrote to it, the last one to finish would
  // replace the reports of the others.
  EXPECT_FALSE(exists(junit));

  const std::string merged = dir.path() + "/merged.xml";
  // The output comes first and the inputs after it, the order in which both merge commands take
  // their paths.
  Args merge = {builtProgram("orvane-report"), "merge", merged};
  merge.insert(merge.end(), reports.begin(), reports.end());
  const ProgramRun m = runProgram(merge);
  ASSERT_EQ(m.status, 0) << m.err;
  const ProgramRun lint = runProgram({"/usr/bin/xmllint", "--noout", "--schema", ORVANE_JUNIT_XSD, merged});
  EXPECT_EQ(lint.status, 0) << lint.err;
  const std::string text = readFile(merged);
  // Nine tests are the eight of "everything" and "fail-one", which is the single failure. The
  // root's counts have to be sums over the shards, since neither report alone has all nine.
  EXPECT_NE(text.find("<testsuites tests=\"9\" failures=\"1\" errors=\"0\" skipped=\"0\""), std::string::npos) << text;
  // One suite per family, whichever shards ran its tests.
  for (const char* family : {"alpha", "beta", "ctl"}) {
    const std::string suite = std::string("<testsuite name=\"") + family + "\"";
    EXPECT_NE(text.find(suite), std::string::npos) << family;
    // The first and the last place of the suite's opening tag are the same only if it occurs once.
    // A family whose groups went to different shards would occur twice if the merge just joined
    // the files.
    EXPECT_EQ(text.find(suite), text.rfind(suite)) << family << " twice";
  }

  const std::string mergedState = dir.path() + "/merged-state";
  Args mergeState = {builtProgram("orvane-report"), "merge-state", mergedState};
  mergeState.insert(mergeState.end(), folders.begin(), folders.end());
  const ProgramRun s = runProgram(mergeState);
  ASSERT_EQ(s.status, 0) << s.err;
  const Lines selected = lines(readFile(mergedState + "/selected.state"));
  // Compared as sets, because the order depends on which shard took which group. The expected side
  // stops one short of the end to leave out "wait", which was not selected.
  EXPECT_EQ(std::set<std::string>(selected.begin(), selected.end()),
            std::set<std::string>(sEveryTest.begin(), sEveryTest.end() - 1));
  EXPECT_EQ(lines(readFile(mergedState + "/failed.state")), (Lines{"fail-one"}));
  EXPECT_EQ(lines(readFile(mergedState + "/times.tsv")).size(), 9u);
  // The merged times balance the next run's shards.
  const ProgramRun next = probe({"--list-tests", "-t", "everything", "--shard-count=2", "--shard-index=0",
                                 "--shard-times=" + mergedState + "/times.tsv"});
  // The merged times are read back by the probe itself, so the file that merge-state writes has to
  // be in the form that --shard-times accepts. It also names "fail-one", which this listing does
  // not select.
  EXPECT_EQ(next.status, 0) << next.err;
}

TEST_F(ShardProcessTest, MergeRefusesCutAndForeignReportsAndWritesNothing) {
  TempDir dir;
  const std::string report = dir.path() + "/r.xml";
  // The good report that is merged with each bad one below. The four tests of "quick" all pass, so
  // status 0 confirms that the run was a clean one.
  ASSERT_EQ(probe({"--batch", "-t", "quick", "--junit-xml=" + report}).status, 0);
  const std::string whole = readFile(report);
  // A killed run's report: whole, but the root's counts still blank.
  std::string killed = whole;
  // The position just behind the root's opening name, where its attributes begin.
  const std::size_t rootCounts = killed.find("<testsuites") + std::string("<testsuites").size();
  // Overwrites the attributes up to the closing bracket with the same number of blanks. The file
  // keeps its length and its line structure, and the only thing wrong with it is that the counts
  // are missing.
  killed.replace(rootCounts, killed.find('>', rootCounts) - rootCounts,
                 killed.find('>', rootCounts) - rootCounts, ' ');
// A macro and not a constant, because it is joined to the string literals around it. It gives the
// handmade reports a root with its counts filled in, so that they cannot be refused for the reason
// that "killed" is.
#define COUNTS " tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0\""
  // The first half of each pair names the input and output files and labels failures.
  // "endless-time" is here because "inf" is a number to C's strtod, so a reader that relies on
  // that function alone would let it into the summed time.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"half", whole.substr(0, whole.size() / 2)},
      {"no-root-end", whole.substr(0, whole.rfind("</testsuites>"))},
      {"cut-in-root-end", whole.substr(0, whole.rfind("</testsuites>") + 5)},
      {"empty", ""},
      {"other-dialect", "<?xml version=\"1.0\"?>\n<testsuite name=\"x\" tests=\"0\"/>\n"},
      {"not-xml", "PASS: everything\n"},
      {"killed", killed},
      {"foreign-child", "<testsuites" COUNTS "><testsuite name=\"x\"><testcase name=\"a\" classname=\"b\" time=\"0\"><rerun/></testcase></testsuite></testsuites>\n"},
      {"broken-entity", "<testsuites" COUNTS "><testsuite name=\"x &bogus; y\"></testsuite></testsuites>\n"},
      {"endless-time", "<testsuites" COUNTS "><testsuite name=\"x\"><testcase name=\"a\" classname=\"b\" time=\"inf\"/></testsuite></testsuites>\n"},
  };
#undef COUNTS
  for (const auto& [name, content] : bad) {
    const std::string input = dir.write(name + ".xml", content);
    const std::string out = dir.path() + "/out-" + name + ".xml";
    // The good report comes first and the bad one second, so the refusal comes after an input that
    // could already have been written out. The missing output afterwards shows that this did not
    // happen.
    const ProgramRun r = runProgram({builtProgram("orvane-report"), "merge", out, report, input});
    EXPECT_EQ(r.status, 1) << name;
    // Compares only the beginning of the message, up to "line ": the input's path must be the bad
    // one, while the line number and the reason are left open.
    EXPECT_EQ(r.err.rfind("orvane-report: \"" + input + "\", line ", 0), 0u) << name << ": " << r.err;
    EXPECT_FALSE(exists(out)) << name;
  }
  // One shard's report given twice would count its tests twice.
  const ProgramRun twice = runProgram({builtProgram("orvane-report"), "merge", dir.path() + "/twice.xml", report,
                                       dir.path() + "/./r.xml"});
  EXPECT_EQ(twice.status, 1);
  // The two paths differ as text and lead to the same file, so comparing the arguments as strings
  // would not find the repetition. The message gives the later spelling first and then the one it
  // repeats.
  EXPECT_EQ(twice.err, "orvane-report: \"" + dir.path() + "/./r.xml\" is the same input as \"" + report + "\"\n");
  EXPECT_FALSE(exists(dir.path() + "/twice.xml"));
  // An input that is not there does not shift which earlier one is named.
  const ProgramRun twiceAfterMissing = runProgram({builtProgram("orvane-report"), "merge", dir.path() + "/twice.xml",
                                                   dir.path() + "/missing.xml", report, dir.path() + "/./r.xml"});
  EXPECT_EQ(twiceAfterMissing.err,
            "orvane-report: \"" + dir.path() + "/./r.xml\" is the same input as \"" + report + "\"\n");
  // The temporary folder itself is the input here. It holds reports but no state files, and the
  // refusal must come before the output folder is made.
  const ProgramRun notState = runProgram({builtProgram("orvane-report"), "merge-state", dir.path() + "/s", dir.path()});
  EXPECT_EQ(notState.status, 1);
  EXPECT_NE(notState.err.find("not a state folder"), std::string::npos) << notState.err;
  EXPECT_FALSE(exists(dir.path() + "/s"));
  // Seconds that --shard-times would refuse are refused here too.
  ASSERT_EQ(::mkdir((dir.path() + "/st").c_str(), 0700), 0);
  dir.write("st/selected.state", "a\n");
  dir.write("st/notrun.state", "");
  // "1e3" is 1000 to strtod, but the notation with an exponent is not accepted. The rest of the
  // folder is in order, so this line is the only cause for a refusal.
  const std::string times = dir.write("st/times.tsv", "a\t1e3\n");
  const ProgramRun badTimes = runProgram({builtProgram("orvane-report"), "merge-state", dir.path() + "/s", dir.path() + "/st"});
  EXPECT_EQ(badTimes.status, 1);
  EXPECT_NE(badTimes.err.find("\"" + times + "\", line 1: not \"tag<TAB>seconds\""), std::string::npos) << badTimes.err;
  EXPECT_FALSE(exists(dir.path() + "/s"));
  // An output that cannot take one of the files keeps all its old ones.
  dir.write("st/times.tsv", "a\t1\n");
  ASSERT_EQ(::mkdir((dir.path() + "/old").c_str(), 0700), 0);
  dir.write("old/selected.state", "old\n");
  // A folder stands where the merged failed.state has to go, so that one file cannot be put in
  // place.
  ASSERT_EQ(::mkdir((dir.path() + "/old/failed.state").c_str(), 0700), 0);
  const ProgramRun blocked = runProgram({builtProgram("orvane-report"), "merge-state", dir.path() + "/old", dir.path() + "/st"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("failed.state\": Is a directory"), std::string::npos) << blocked.err;
  // The old content must survive although selected.state itself could have been replaced, and no
  // times.tsv may appear. Together they show that the merge is all or nothing: a mix of old and
  // new files would describe no run at all.
  EXPECT_EQ(readFile(dir.path() + "/old/selected.state"), "old\n");
  EXPECT_FALSE(exists(dir.path() + "/old/times.tsv"));
}

// A forgotten OUT, or an input named as OUT by another path or a link, would have the
// merge replace that input: refused, and every input stays as it was.
TEST_F(ShardProcessTest, MergeRefusesAnOutputThatIsOneOfTheInputs) {
  TempDir dir;
  // The smallest report with valid counts. Both inputs get it, and it is compared again at the
  // end, so a merge that wrote to either of them would show.
  const std::string content =
      "<testsuites tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0\">"
      "<testsuite name=\"x\"><testcase name=\"a\" classname=\"b\" time=\"0\"/></testsuite>"
      "</testsuites>\n";
  const std::string report = dir.write("r.xml", content), other = dir.write("o.xml", content);
  const std::string link = dir.path() + "/link.xml", hard = dir.path() + "/hard.xml";
  ASSERT_EQ(::symlink(report.c_str(), link.c_str()), 0);
  // A hard link is a second name for the same file, with nothing to resolve, so comparing resolved
  // paths would miss it. The symbolic link above covers the other way of reaching the input.
  ASSERT_EQ(::link(report.c_str(), hard.c_str()), 0);
  const std::string state = dir.path() + "/st", otherState = dir.path() + "/ost";
  const std::string stateLink = dir.path() + "/st-link";
  for (const std::string& folder : {state, otherState}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // TempDir's write takes a name relative to its folder, so the folder's path and the slash
    // behind it are cut off: what is left is "st" or "ost".
    dir.write(folder.substr(dir.path().size() + 1) + "/selected.state", "a\n");
    dir.write(folder.substr(dir.path().size() + 1) + "/notrun.state", "a\n");
  }
  ASSERT_EQ(::symlink(state.c_str(), stateLink.c_str()), 0);
  // Builds the expected message with both paths as they were given on the command line, not
  // resolved. The kind is "file" for merge and "folder" for merge-state.
  const auto refusal = [](const std::string& output, const char* kind, const std::string& input) {
    return "orvane-report: the output \"" + output + "\" is the same " + kind + " as the input \"" +
           input + "\"\n";
  };
  // Covers an output that is the same text as an input, or reaches it through "/./", a link or a
  // trailing slash. In the last two rows the output does not exist at all: it is refused for the
  // shard name in its path, and the second of them has a count of two digits and a trailing slash.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"merge", report, other, report}, refusal(report, "file", report)},
      {{"merge", dir.path() + "/./r.xml", report}, refusal(dir.path() + "/./r.xml", "file", report)},
      {{"merge", link, other, report}, refusal(link, "file", report)},
      {{"merge", hard, report}, refusal(hard, "file", report)},
      {{"merge-state", state + "/", otherState, state}, refusal(state + "/", "folder", state)},
      {{"merge-state", stateLink, state}, refusal(stateLink, "folder", state)},
      // A shard glob put where the output goes: the first shard would be replaced.
      {{"merge", dir.path() + "/r.shard-0-of-2.xml", report},
       "orvane-report: the output \"" + dir.path() +
           "/r.shard-0-of-2.xml\" is a shard's own (its name carries \"shard-0-of-2\"); name the merged file first\n"},
      {{"merge-state", dir.path() + "/state/shard-0-of-12/", state},
       "orvane-report: the output \"" + dir.path() +
           "/state/shard-0-of-12/\" is a shard's own (its name carries \"shard-0-of-12\"); name the merged folder first\n"},
  };
  for (const auto& [args, error] : cases) {
    Args command = {builtProgram("orvane-report")};
    command.insert(command.end(), args.begin(), args.end());
    const ProgramRun r = runProgram(command);
    // args[1] is the output's path, which tells the rows apart in a failure message.
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, error);
  }
  EXPECT_EQ(readFile(report), content);
  EXPECT_EQ(readFile(other), content);
  EXPECT_EQ(readFile(state + "/selected.state"), "a\n");
  // Neither folder was made with a times.tsv, so its presence would mean that a refused merge had
  // begun to write there.
  EXPECT_FALSE(exists(state + "/times.tsv"));
  EXPECT_FALSE(exists(otherState + "/times.tsv"));
}

// The runner writes notrun.state as a run ends and removes it as one starts: a folder
// without it is that of a run that still runs or was killed, whose last tests are in
// no file. It is refused as a killed run's JUnit report is.
// A killed run's folder lists as unrun the tests of its selection that have no result,
// and its resumption into a folder of its own runs them: merged, nothing is left unrun.
TEST_F(ShardProcessTest, MergeStateTakesAKilledRunAndItsResumption) {
  TempDir dir;
  const std::string state = dir.path() + "/st", out = dir.path() + "/merged";
  // "wait" serves the bus until it is stopped. Its start, which the bus shows, comes
  // after every report of the test before it, the state folder's included.
  LineChild watch({builtProgram("quenctl"), "watch", "--interval=86400"});
  // Started after the watch, so that the watch is there to see the run. The selection has five
  // tests in this order: "fail-one", "wait" and the three of a1, which is where the "2/5" below
  // comes from.
  LineChild app({builtProgram("orvane_shard_probe"), "--batch", "-t", "fail-one", "-t", "wait", "-t", "a1",
                 "--write-state=" + state},
                sNoShards);
  // The blank after the process number keeps 12 from matching a line of 123. Once this line shows,
  // "fail-one" has failed and been recorded and "wait" is running, so the kill comes at a known
  // point.
  ASSERT_TRUE(watch.waitForLine([&](const std::string& line) {
    return line.rfind(std::to_string(app.pid()) + " ", 0) == 0 &&
           line.find("running wait 2/5, 1 failed") != std::string::npos;
  })) << "no such line in quenctl watch";
  // A process ended by a signal is reported as 128 plus the signal's number, as a shell does it:
  // 137 for SIGKILL. The signal cannot be caught, so the runner has no chance to finish its files.
  EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
  // The premise of the rest: without this file the folder is that of an unfinished run, and the
  // merge has to work out the tests that were not run.
  ASSERT_FALSE(exists(state + "/notrun.state"));

  const ProgramRun alone = runProgram({builtProgram("orvane-report"), "merge-state", out, state});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(readFile(out + "/failed.state"), "fail-one\n");
  // The selection without "fail-one", the only test with a result. "wait" had started but did not
  // end, so it counts as unrun and comes first, in the order of the selection.
  EXPECT_EQ(readFile(out + "/notrun.state"), "wait\na1-x\na1-y\na1-z\n");

  // The resumption's folder, as a run of the four that were left would write it when
  // stopped before the last.
  const std::string resumed = dir.path() + "/resumed";
  ASSERT_EQ(::mkdir(resumed.c_str(), 0700), 0);
  dir.write("resumed/selected.state", "wait\na1-x\na1-y\na1-z\n");
  dir.write("resumed/passed.state", "wait\na1-x\n");
  dir.write("resumed/failed.state", "a1-y\n");
  dir.write("resumed/notrun.state", "a1-z\n");
  const std::string whole = dir.path() + "/whole";
  // The killed run's folder comes first and its resumption second. Four tests are in both
  // selections, unrun in the first, so the results of the second have to settle them.
  const ProgramRun both = runProgram({builtProgram("orvane-report"), "merge-state", whole, state, resumed});
  EXPECT_EQ(both.status, 0) << both.err;
  // The four shared tests appear once each, and the order is that of the first folder. The failure
  // from the killed run is kept beside the new one, and only "a1-z", which has no result in either
  // folder, remains unrun.
  EXPECT_EQ(readFile(whole + "/selected.state"), "fail-one\nwait\na1-x\na1-y\na1-z\n");
  EXPECT_EQ(readFile(whole + "/passed.state"), "wait\na1-x\n");
  EXPECT_EQ(readFile(whole + "/failed.state"), "fail-one\na1-y\n");
  EXPECT_EQ(readFile(whole + "/notrun.state"), "a1-z\n");
}

// The command's name is echoed in the error message, so control characters in it would act on the
// terminal that shows it. They have to come out as visible escapes.
TEST_F(ShardProcessTest, ReportToolNamesAnUnknownCommandEscaped) {
  // The last entry is U+009B, a control character that some terminals take for the start of an
  // escape sequence. In UTF-8 it is two bytes, and both are shown; a check of the bytes below 0x20
  // alone would let it through.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"bogus", "bogus"},
      {"bogus\x1b[31m", "bogus\\x1b[31m"},
      {"two\nlines\r", "two\\nlines\\r"},
      {"csi\xc2\x9b", "csi\\xc2\\x9b"}};
  for (const auto& [command, shown] : commands) {
    const ProgramRun r = runProgram({builtProgram("orvane-report"), command, "out", "in"});
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.err.rfind("orvane-report: unknown command: " + shown + "\nUsage: orvane-report ", 0), 0u)
        << r.err;
  }
}

// Text in a test case of a report to merge, and the reason the merge gives for it;
// none when XML 1.0 allows it. Raw characters and character references are checked
// alike, and the merge must take exactly what a strict XML parser takes.
struct CharacterCase {
  const char* name;
  std::string text;
  // Empty means that the text is accepted, so this field also decides which half of the test
  // applies. Otherwise it is the exact end of the error message.
  std::string reason;
};

void PrintTo(const CharacterCase& c, std::ostream* os) { *os << c.name; }

// Derives from TestWithParam directly and starts no daemon: the test runs only xmllint and the
// report tool.
class MergeCharacterTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(MergeCharacterTest, TakesExactlyWhatXmlAllows) {
  const CharacterCase& c = GetParam();
  TempDir dir;
  // In a test case's name (an attribute value, line 4) and in its output (content, line 5).
  for (const bool inName : {true, false}) {
    const std::string where = inName ? "name" : "output";
    // Puts the text in one of the two places and leaves the other one empty, so a refusal can come
    // from that place only. The line breaks in the literals matter, because the expected messages
    // give line numbers.
    const std::string input = dir.write(where + ".xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0\">\n"
        "<testsuite name=\"x\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0\">\n"
        "<testcase name=\"a" + (inName ? c.text : "") + "\" classname=\"b\" time=\"0\">\n"
        "<system-out>" + (inName ? "" : c.text) + "</system-out>\n"
        "</testcase>\n</testsuite>\n</testsuites>\n");
    const ProgramRun parsed = runProgram({"/usr/bin/xmllint", "--noout", input});
    // Checks the table itself against an independent parser: xmllint has to accept the file
    // exactly when the row gives no reason. A wrong row then fails here and not as a fault of the
    // merge.
    EXPECT_EQ(parsed.status == 0, c.reason.empty()) << where << ": xmllint says " << parsed.err;
    const std::string out = dir.path() + "/out-" + where + ".xml";
    const ProgramRun r = runProgram({builtProgram("orvane-report"), "merge", out, input});
    if (c.reason.empty()) {
      EXPECT_EQ(r.status, 0) << where << ": " << r.err;
      // The text must come through as it was written, references included: "&#9;" stays those four
      // characters and does not become a tab. The check after it makes sure that the merged file
      // is still well-formed.
      EXPECT_NE(readFile(out).find(c.text), std::string::npos) << where;
      EXPECT_EQ(runProgram({"/usr/bin/xmllint", "--noout", out}).status, 0) << where;
    } else {
      EXPECT_EQ(r.status, 1) << where;
      const std::string line = inName ? "4" : "5";
      EXPECT_EQ(r.err, "orvane-report: \"" + input + "\", line " + line + ": " + c.reason + "\n") << where;
      EXPECT_FALSE(exists(out)) << where;
    }
  }
}

// Has to be defined before the table below. Both are built when the program starts, in the order
// in which they stand in the file, and the table's rows read this string.
const std::string sNotAllowed = ", which XML does not allow";

// Invalid bytes are named only as far as the sequence could still have been right: "\xe2\x82."
// lacks its third byte, so two are named, while after "\xf4" a "\x90" is already out of range, so
// one is. 57343 is 0xDFFF and 1114111 is 0x10FFFF, both in decimal. The 23 digits of
// "HugeReference" do not fit in 64 bits, so a reader that let the value wrap could take it for a
// valid one.
const CharacterCase sCharacterCases[] = {
    {"BlanksAndReturn", "\t\n\r", ""},
    // DEL, a C1 control, U+D7FF, U+E000, U+FFFD, U+10000, U+10FFFF.
    {"EdgesOfTheRanges",
     "\x7f \xc2\x85 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", ""},
    {"ReferencesAtTheEdges",
     "&#9;&#xA;&#13;&#x20;&#xD7FF;&#xe000;&#xFFFD;&#x10000;&#x10FFFF;&#1114111;", ""},
    {"Nul", std::string(1, '\0'), "the control character \\x00" + sNotAllowed},
    {"Backspace", "\x08", "the control character \\x08" + sNotAllowed},
    {"VerticalTab", "\x0b", "the control character \\x0b" + sNotAllowed},
    {"FormFeed", "\x0c", "the control character \\x0c" + sNotAllowed},
    {"ShiftOut", "\x0e", "the control character \\x0e" + sNotAllowed},
    {"UnitSeparator", "\x1f", "the control character \\x1f" + sNotAllowed},
    {"NotUtf8", "\xff", "bytes that are not UTF-8: \\xff"},
    {"Overlong", "\xc0\xaf", "bytes that are not UTF-8: \\xc0"},
    {"CutSequence", "\xe2\x82.", "bytes that are not UTF-8: \\xe2\\x82"},
    {"EncodedSurrogate", "\xed\xa0\x80", "bytes that are not UTF-8: \\xed\\xa0\\x80"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "bytes that are not UTF-8: \\xf4"},
    {"NonCharacter", "\xef\xbf\xbe", "the character U+FFFE" + sNotAllowed},
    {"NulReference", "&#0;", "a character reference to U+0000" + sNotAllowed},
    {"ControlReference", "&#x1;", "a character reference to U+0001" + sNotAllowed},
    {"DecimalControlReference", "&#31;", "a character reference to U+001F" + sNotAllowed},
    {"SurrogateReference", "&#xD800;", "a character reference to U+D800" + sNotAllowed},
    {"DecimalSurrogateReference", "&#57343;", "a character reference to U+DFFF" + sNotAllowed},
    {"NonCharacterReference", "&#xFFFE;", "a character reference to U+FFFE" + sNotAllowed},
    {"LastNonCharacterReference", "&#xffff;", "a character reference to U+FFFF" + sNotAllowed},
    {"ReferenceBeyondUnicode", "&#x110000;", "a character reference beyond U+10FFFF"},
    {"HugeReference", "&#99999999999999999999999;", "a character reference beyond U+10FFFF"},
};

INSTANTIATE_TEST_SUITE_P(Characters, MergeCharacterTest, ::testing::ValuesIn(sCharacterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sharded start that is refused leaves neither the shard's state folder nor the one
// that holds the shards' folders.
TEST_F(ShardProcessTest, ARefusedShardLeavesNoStateFolder) {
  TempDir dir;
  const std::string state = dir.path() + "/sd";
  // The JSON report is to go into a folder that does not exist, so the start fails although the
  // state folder's own path is usable.
  const ProgramRun r = probe({"--batch", "-t", "everything", "--shard-count=2", "--shard-index=1",
                              "--write-state=" + state, "--report-json=" + dir.path() + "/missing/r.jsonl"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(exists(state));
}

// One selected test and two shards: the first shard takes it and the second has nothing to do.
// That is a success, unlike the status 4 of a run whose exclusions leave no test.
TEST_F(ShardProcessTest, AnEmptyShardPassesAndStillWritesItsReport) {
  TempDir dir;
  const ProgramRun r = probe({"--batch", "-t", "a2-x", "--shard-count=2", "--shard-index=1",
                              "--junit-xml=" + dir.path() + "/r.xml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "shard-1-of-2: no tests; the 1 selected tests went to the other shards\n");
  // The report says that there were no tests, but it exists, so a later merge finds one file for
  // each shard.
  EXPECT_NE(readFile(dir.path() + "/r.shard-1-of-2.xml").find("<testsuites tests=\"0\""), std::string::npos);
}

// The line of `pid` in a quenctl listing, or empty.
std::string lineOf(const std::string& listing, int pid) {
  // The blank after the number makes the match exact: 12 does not find the line of 123.
  for (const std::string& line : lines(listing))
    if (line.rfind(std::to_string(pid) + " ", 0) == 0) return line;
  return std::string();
}

TEST_F(ShardProcessTest, QuenctlShowsTheRunAsItGoesAndWhenItIsDone) {
  // Only the daemon's change notices can bring the lines: the interval never comes.
  LineChild watch({builtProgram("quenctl"), "watch", "--interval=86400"});
  {
    // In a block of its own, so that this process is done with before the next one starts.
    LineChild app({builtProgram("orvane_shard_probe"), "--batch", "-t", "fail-one", "-t", "wait"}, sNoShards);
    const std::string running = "running wait 2/2, 1 failed";
    ASSERT_TRUE(watch.waitForLine([&](const std::string& line) {
      return line.rfind(std::to_string(app.pid()) + " ", 0) == 0 && line.find(running) != std::string::npos;
    })) << "no such line in quenctl watch";
    // A single listing has to show the same status as the watch. The process cannot have moved on,
    // since "wait" serves the bus until it is told to end.
    EXPECT_NE(lineOf(runProgram({builtProgram("quenctl"), "list"}).out, app.pid()).find(running), std::string::npos);
    // The request goes over the bus, which "wait" is serving at that moment. The stop that follows
    // passes 0 in place of a signal and expects the process to end with status 0.
    EXPECT_EQ(runProgram({builtProgram("quenctl"), "terminate", std::to_string(app.pid())}).status, 0);
    EXPECT_EQ(app.stop(0), 0);
  }
  // "quick" is the three tests of a1 and b1-x, so four pass and "fail-one" fails. The hold
  // variable keeps the process on the bus after its run, which gives the watch time to show the
  // final status before the process is gone.
  LineChild held({builtProgram("orvane_shard_probe"), "--batch", "-t", "quick", "-t", "fail-one"},
                 {{"ORVANE_SHARD_PROBE_HOLD", "1"}, {"TEST_TOTAL_SHARDS", ""}, {"CI_NODE_TOTAL", ""}});
  EXPECT_TRUE(watch.waitForLine([&](const std::string& line) {
    return line.rfind(std::to_string(held.pid()) + " ", 0) == 0 && line.find("done: 4 passed, 1 failed") != std::string::npos;
  }));
  EXPECT_EQ(runProgram({builtProgram("quenctl"), "terminate", std::to_string(held.pid())}).status, 0);
  EXPECT_EQ(held.stop(0), 0);
  EXPECT_EQ(watch.stop(SIGINT), 0);
}

// The parameter is the signal to send. Both have to end the watch in an orderly way, with 0 and
// not with 128 plus the signal's number.
class WatchSignalTest : public ShardProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(WatchSignalTest, EndsWithZeroAfterItsFirstListing) {
  LineChild watch({builtProgram("quenctl"), "watch"});
  // The heading of the first listing shows that the watch is up. A signal sent earlier could
  // arrive before the program is ready to handle it.
  ASSERT_TRUE(watch.waitForLine([](const std::string& line) { return line.rfind("PID ", 0) == 0; }));
  EXPECT_EQ(watch.stop(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

TEST_F(ShardProcessTest, WatchSaysThatNoDaemonRunsAndGoesOn) {
  TempDir dir;
  // Nothing is made at this path: the folder is new and empty, so no daemon can be listening
  // there, whatever the fixture has started.
  const std::string socket = dir.path() + "/none.sock";
  // 0.01 seconds is the shortest interval that the watch accepts, so the second message comes
  // quickly.
  LineChild watch({builtProgram("quenctl"), "--socket", socket, "watch", "--interval=0.01"});
  const std::string said = "quenctl: no daemon is running on " + socket;
  int times = 0;
  // The counter goes up only for lines equal to the message, because the comparison comes first.
  // Waiting for the second one proves that the watch tried again after the first.
  ASSERT_TRUE(watch.waitForLine([&](const std::string& line) { return line == said && ++times == 2; }));
  EXPECT_EQ(watch.stop(SIGTERM), 0);
}

TEST_F(ShardProcessTest, WatchRefusesABadInterval) {
  // "0" is below the range. "0x10", " 1", "1e1" and "+1" are numbers to strtod, so they are
  // refused for their form, and "1.2.3", "." and the empty value are not numbers at all.
  for (const char* value : {"0", "0x10", " 1", "1e1", "+1", "1.2.3", ".", ""}) {
    const std::string option = std::string("--interval=") + value;
    const ProgramRun r = runProgram({builtProgram("quenctl"), "watch", option});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "quenctl: watch takes --interval=SECONDS (0.01 to 86400), not: " + option + "\n");
  }
}

// An empty socket path is refused, not taken for the default socket.
TEST_F(ShardProcessTest, AnEmptySocketPathIsRefused) {
  const ProgramRun ctl = runProgram({builtProgram("quenctl"), "--socket=", "ping"});
  EXPECT_EQ(ctl.status, 1);
  EXPECT_EQ(ctl.err.rfind("quenctl: --socket needs a path\n", 0), 0u) << ctl.err;
  // The daemon gets the empty path as a separate argument, where quenctl got it behind an equals
  // sign. The two programs also differ in status, 2 here and 1 there. Only the start of the error
  // text is compared, so more may follow it.
  const ProgramRun daemon = runProgram({builtProgram("quend"), "--socket", ""});
  EXPECT_EQ(daemon.status, 2);
  EXPECT_EQ(daemon.err.rfind("quend: --socket needs a path\n", 0), 0u) << daemon.err;
}

}  // namespace
}  // namespace Orvane::TestSupport
