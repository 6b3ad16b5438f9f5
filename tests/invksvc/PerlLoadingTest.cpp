/*
 * Checks that Perl is loaded into a process on the first call that needs it, and what a program
 * gets when the Perl module cannot be found. Each case runs the probe program in a fresh process,
 * so that nothing loaded by an earlier case counts. The probe's stdout and stderr go to files in a
 * temporary folder; its output is then split into keys and values and compared as a whole with the
 * case's table.
 */
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace Orvane::TestSupport {
namespace {

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Found through the running executable, so the current directory does not matter. readlink adds no
// terminator, hence the string is built from the returned length.
std::string binDirectory() {
  char buffer[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return ".";
  return directoryOf(std::string(buffer, static_cast<std::size_t>(length)));
}

// The status stays -1 if fork fails. A normal exit gives its own code, and a signal gives 128 plus
// its number, so 139 for signal 11.
struct Outcome {
  int status = -1;
  std::map<std::string, std::string> values;
  std::string errors;
};

// Runs the probe with its output in `dir`; a non-empty `libraryPath` comes first in
// the search for liborvane.
Outcome runProbe(const TempDir& dir, const std::string& script, const std::string& libraryPath) {
  const std::string probe = binDirectory() + "/orvane_perl_free_probe";
  const std::string out = dir.path() + "/probe.out";
  const std::string err = dir.path() + "/probe.err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 means the redirection failed and 127 below that the probe could not be started.
    // _exit keeps the child from flushing stdio buffers copied from the test process.
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    if (!libraryPath.empty()) ::setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
    if (script.empty()) {
      ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(probe.c_str(), probe.c_str(), script.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  Outcome outcome;
  if (child < 0) return outcome;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream lines(readFile(out));
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first space, so "str [floor 2]" becomes key "str" with value "[floor 2]". A
    // line without a space gets an empty value.
    const std::string::size_type space = line.find(' ');
    outcome.values[line.substr(0, space)] =
        space == std::string::npos ? std::string() : line.substr(space + 1);
  }
  outcome.errors = readFile(err);
  return outcome;
}

const char* const sScript =
    "use POSIX ();\n"
    "sub number { return POSIX::floor(42.9) }\n"
    "sub text { return 'floor ' . POSIX::floor(2.5) }\n"
    "sub touch { print \"touched 1\\n\" }\n";

const char* const sMissingLine = "Orvane's Perl support (liborvane_perl.so) could not be loaded: ";

struct LoadingCase {
  const char* name;
  bool withScript;
  bool moduleMissing;
  std::map<std::string, std::string> expected;
  bool expectMissingLine;
};

class PerlLoadingTest : public ::testing::TestWithParam<LoadingCase> {};

TEST_P(PerlLoadingTest, LoadsPerlOnlyOnFirstUse) {
  const LoadingCase& param = GetParam();
  TempDir dir;
  std::string libraryPath;
  if (param.moduleMissing) {
    // liborvane and the bus library in a folder of their own: the module that sits
    // beside liborvane in the build is missing there.
    for (const char* name : {"liborvane.so.1", "libquen.so.1"}) {
      // The build keeps bin and lib side by side, so the path goes one level up from the
      // executable's folder.
      const std::string library = directoryOf(binDirectory()) + "/lib/" + name;
      const std::string copy = dir.write(name, readFile(library));
      ASSERT_GT(readFile(copy).size(), 0u) << library;
    }
    libraryPath = dir.path();
  }
  const std::string script = param.withScript ? dir.write("probe.pl", sScript) : "";

  const Outcome outcome = runProbe(dir, script, libraryPath);

  EXPECT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(outcome.values, param.expected) << outcome.errors;
  if (param.expectMissingLine) {
    EXPECT_EQ(outcome.errors.rfind(sMissingLine, 0), 0u) << outcome.errors;
    // The fixed prefix has a bracket after the file name, not a colon, so this match must come
    // from the reason that follows it.
    EXPECT_NE(outcome.errors.find("liborvane_perl.so:"), std::string::npos) << outcome.errors;
    // One line for the whole process, however many calls failed.
    EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
  } else {
    EXPECT_EQ(outcome.errors, "");
  }
}

// In the last case the failed calls give 0, an empty string and a null reference, "touched" is
// absent because the sub never ran, and the probe still exits with 0.
INSTANTIATE_TEST_SUITE_P(Processes, PerlLoadingTest,
                         ::testing::Values(LoadingCase{"BatchUseNeverLoadsPerl",
                                                       false,
                                                       false,
                                                       {{"perl_before", "0"}, {"perl_after", "0"}},
                                                       false},
                                           LoadingCase{"FirstCallLoadsPerlWithItsExtensions",
                                                       true,
                                                       false,
                                                       {{"perl_before", "0"},
                                                        {"int", "42"},
                                                        {"str", "[floor 2]"},
                                                        {"touched", "1"},
                                                        {"reference", "1"},
                                                        {"perl_after", "1"}},
                                                       false},
                                           LoadingCase{"MissingModuleFailsEachCall",
                                                       true,
                                                       true,
                                                       {{"perl_before", "0"},
                                                        {"int", "0"},
                                                        {"str", "[]"},
                                                        {"reference", "0"},
                                                        {"perl_after", "0"}},
                                                       true}),
                         [](const ::testing::TestParamInfo<LoadingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Orvane::TestSupport
