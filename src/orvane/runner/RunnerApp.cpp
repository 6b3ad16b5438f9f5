/*
 * Supplies an application's version and usage output, its test hooks and a controller for each of
 * the three modes. Constructing the application switches the runner on, and each create method
 * leaves a new controller in mAppCtrl. Both text outputs go through one helper, whose 0 or 1 they
 * return.
 */
#include <orvane/runner/RunnerApp.h>

#include <orvane/Config.h>
#include <orvane/app/Curses.h>
#include <orvane/app/Qt.h>
#include <orvane/runner/Runner.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Orvane::Runner {

RunnerApp::RunnerApp(int argc, char** argv, std::string name, std::string version)
    : App(argc, argv), mName(std::move(name)), mVersion(std::move(version)) {
  // Without this call, Runner::exec() assumes that the application has registered its tests itself
  // and skips the registration step.
  enableRunner();
}

void RunnerApp::runTests(std::list<std::string>&) {}

void RunnerApp::reportResults(std::list<std::string>&) {}

namespace {

// `text` on standard output, whole: a text that cannot be written (a full disk) fails
// the command, as a listing that cannot be written does.
int printed(const std::string& text) {
  // Cleared first, so that the message below cannot name an error left over from an earlier call.
  errno = 0;
  // The flush is part of the check: buffered text can pass fwrite and fail only when it is written
  // out.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  std::fprintf(stderr, "cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int RunnerApp::showVersion() {
  return printed(mName + " " + mVersion + " (Orvane " + ORVANE_VERSION + ")\n");
}

int RunnerApp::showHelp() { return printed(usage()); }

std::string RunnerApp::usage() const {
  return "Usage: " + mName +
         " [OPTION]...\n"
         "\n"
         "  -t, --tag=TAG               select a test, group, family or shortcut (repeatable)\n"
         "  -f, --state-file=FILE       select every tag listed in FILE, one per line\n"
         "  -v, --verbose               show informational messages (shown by default)\n"
         "  -d, --debug                 show debug messages too\n"
         "      --batch                 run the selected tests without a window\n"
         "      --graphical             the runner window (the default)\n"
         "      --nograph               the runner in the text terminal\n"
         "      --show-tests            list shortcuts, families, groups and tests\n"
         "      --self-check            run the framework's self-check\n"
         "      --version               print the version\n"
         "  -h, --help                  print this help\n"
         "\n" +
         optionsHelp();
}

void RunnerApp::registerTests() {}

void RunnerApp::unregisterTests() { removeTests(); }

void RunnerApp::createGraphicalAppCtrl() { mAppCtrl = new AppCtrl::Qt; }

void RunnerApp::createNographAppCtrl() { mAppCtrl = new AppCtrl::Curses; }

// Created without an argument, so its console is standard output.
void RunnerApp::createBatchAppCtrl() { mAppCtrl = new AppCtrl::Runner; }

}  // namespace Orvane::Runner
