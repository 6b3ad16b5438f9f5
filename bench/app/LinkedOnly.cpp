// Loads liborvane and its dependencies but does no work: the share of the start-up that
// is dynamic loading alone.
#include <orvane/commandline/Argv.h>

#include <cstdio>

int main(int, char** argv) {
  std::printf("%d\n", Orvane::CommandLine::Argv::countArgs(const_cast<const char**>(argv)));
  return 0;
}
