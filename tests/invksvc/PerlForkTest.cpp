// Perl code that forks: the child ends where the Perl code ends it, or when its call
// returns, and never comes back into the host, whose work after the call runs once.
#include "doubles/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace Orvane::TestSupport {
namespace {

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// The parent waits for the child, so the child has ended (and written its line) before
// the parent's call returns, and the result is the child's exit status.
const char* const sScript =
    "sub waited { my ($pid) = @_; waitpid($pid, 0); return $? >> 8 }\n"
    "sub exits { my $pid = fork(); if (!$pid) { print \"child\\n\"; exit 3 } return waited($pid) }\n"
    "sub coreExits { my $pid = fork(); if (!$pid) { print \"child\\n\"; CORE::exit 6 } return waited($pid) }\n"
    "sub deep { exit 4 }\n"
    "sub exitsDeep { my $pid = fork(); if (!$pid) { print \"child\\n\"; eval { deep() }; "
    "return 9 } return waited($pid) }\n"
    "sub returns { my $pid = fork(); if (!$pid) { print \"child\\n\"; return 7 } "
    "return waited($pid) }\n"
    "sub dies { my $pid = fork(); if (!$pid) { print \"child\\n\"; die \"boom\\n\" } "
    "return waited($pid) }\n"
    "sub viaEval { $main::status = exits() }\n"
    "sub status { return $main::status }\n"
    "sub begun { return $main::begin }\n"
    // A thread runs on a copy of the interpreter, which knows the host's caller too.
    "sub inThread { require threads; my $thread = threads->create(sub { exits() });\n"
    "  return $thread->join() }\n"
    // Last in the file: after a fork the two processes share the file's read position.
    "BEGIN { if (($ENV{FORK_IN_BEGIN} // '') eq '1') { my $pid = fork();\n"
    "  if ($pid) { $main::begin = waited($pid) } else { print \"child\\n\" } } }\n";

struct ForkCase {
  const char* name;
  const char* mode;
  const char* sub;
  const char* result;  // the child's exit status, as the parent saw it
  const char* err;
  bool forkInBegin = false;
};

void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.name; }

const ForkCase sForkCases[] = {
    {"ExitEndsTheChild", "int", "exits", "3", ""},
    {"CoreExitEndsTheChild", "int", "coreExits", "6", ""},
    // An exit inside a Perl eval block ends the child all the same, as in Perl.
    {"ExitInsideAnEvalBlockEndsTheChild", "int", "exitsDeep", "4", ""},
    {"ReturningChildEndsWithZero", "int", "returns", "0", ""},
    {"DyingChildReportsAndEndsWith255", "int", "dies", "255", "Perl error: boom\n\n"},
    {"StringCall", "str", "returns", "0", ""},
    {"SideEffectCall", "eval", "viaEval", "3", ""},
    {"ForkDuringTheParse", "int", "begun", "0", "", true},
    {"ForkInAPerlThread", "int", "inThread", "3", ""},
};

class PerlForkTest : public ::testing::TestWithParam<ForkCase> {};

TEST_P(PerlForkTest, TheHostGoesOnOnceAndTheChildEnds) {
  const ForkCase& c = GetParam();
  TempDir dir;
  const std::string script = dir.write("fork.pl", sScript);
  const std::string marker = dir.path() + "/marker";
  const ProgramRun run =
      runProgram({builtProgram("orvane_perl_fork_probe"), script, c.mode, c.sub, marker},
                 {{"FORK_IN_BEGIN", c.forkInBegin ? "1" : ""}});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(marker), std::string("after ") + c.result + "\n");
  EXPECT_EQ(run.err, c.err);
  // The child's own Perl output is written; the host's buffered line is not repeated.
  EXPECT_EQ(occurrences(run.out, "child\n"), 1u) << run.out;
  EXPECT_EQ(occurrences(run.out, "before\n"), 1u) << run.out;
  EXPECT_EQ(occurrences(run.out, "host "), 1u) << run.out;
  EXPECT_NE(run.out.find(std::string("host ") + c.result + "\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Perl, PerlForkTest, ::testing::ValuesIn(sForkCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
