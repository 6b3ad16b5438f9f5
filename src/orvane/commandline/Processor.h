#pragma once

#include <orvane/Export.h>
#include <orvane/commandline/Option.h>
#include <orvane/logs/Log.h>

#include <string>
#include <vector>

// popt's types stay opaque here, so that clients need not see popt's header.
struct poptOption;
struct poptContext_s;

namespace Orvane::Logs {
class Listener;
}

namespace Orvane::CommandLine {

class Argv;

/// Parses one argument vector with popt. Options are created on demand by name and
/// owned by the processor; their handlers run in command-line order, once for each
/// occurrence; problems are reported on the processor's log; afterwards the
/// arguments that no option consumed can be fetched.
class ORVANE_API Processor {
 public:
  /// Shares the vector's array: it must outlive the processor.
  explicit Processor(const Argv& argv);
  Processor(int argc, const char** argv);
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;
  /// Deletes the options and releases popt's context and table.
  virtual ~Processor();

  /// The first option with that short name, created without argument when missing.
  /// A short name of 0 finds the first option that has none.
  Option& operator[](char shortName);
  /// The first option with that long name (case-sensitive), created when missing.
  Option& operator[](const std::string& longName);

  /// The listener receives everything the processor and the option handlers report.
  /// It is not owned.
  void addListener(Logs::Listener* listener);

  /// Parses the vector and runs the handlers. False after popt reported an error
  /// (one ERROR message on the log) or a handler refused its occurrence. Options
  /// defined after the first call are never recognised; a second call continues
  /// where the parse stopped.
  bool processOptions();

  /// The arguments that were neither options nor option arguments, program name
  /// first, ending with a null pointer; null when there are none, and also before
  /// any parse (then a line on standard error says so). The array belongs to the
  /// processor and lives as long as it does.
  const char** getLeftoverArgs();

 protected:
  /// Builds popt's table from the options, in list order, releasing any older one.
  void assemblePoptOptions();
  /// Builds the table and the context, unless a context exists. False only when
  /// popt could not allocate the context.
  bool createContext();
  void destroyContext();

 private:
  int mArgc;
  const char** mArgv;
  std::vector<Option*> mOptions;
  poptOption* mPoptOptions = nullptr;
  poptContext_s* mContext = nullptr;
  Logs::Log mLog;
};

}  // namespace Orvane::CommandLine
