// Logs through a filter to standard error and parses its command line with the
// option processor; prints what it found on standard output.
#include <orvane/commandline/Processor.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/StderrListener.h>

#include <cstdio>
#include <string>

namespace {

bool printTag(void*, const std::string& value, Orvane::Logs::Log* log) {
  std::printf("tag=%s\n", value.c_str());
  *log << Orvane::Logs::INFO << "tag " << value << ends;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Orvane;
  Logs::StderrListener toStderr;
  Logs::Filter filter(&toStderr, Logs::WARNING);
  Logs::Log log;
  log.addListener(&filter);

  CommandLine::Processor processor(argc, const_cast<const char**>(argv));
  processor.addListener(&log);
  processor['t'].setLongName("tag").useStringArg().setHandler(&printTag, nullptr);
  processor["count"].useIntArg();
  if (!processor.processOptions()) return 1;

  std::printf("count=%d\n", processor["count"].getIntArg());
  const char** left = processor.getLeftoverArgs();
  for (int i = 1; left != nullptr && left[i] != nullptr; ++i) std::printf("left=%s\n", left[i]);
  log << Logs::WARNING << "consumer done" << endl << "  " << 2 << " lines" << ends;
  log << Logs::INFO << "filtered out" << ends;
  return 0;
}
