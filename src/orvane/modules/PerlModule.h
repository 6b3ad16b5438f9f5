#pragma once

#include <orvane/Export.h>
#include <orvane/modules/ModuleFiles.h>
#include <orvane/utils/PerlTypes.h>

#include <cstddef>
#include <list>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Orvane::Tests {
class _Test;
}

// The boundary between liborvane and the separately linked module that holds
// everything needing the Perl runtime. liborvane opens the module on the first
// operation that needs Perl, so processes that never use Perl never load libperl.
namespace Orvane::Modules {

/// File name of the module, installed beside liborvane.
inline constexpr const char* kPerlModuleFile = ORVANE_PERL_MODULE_FILE;
/// Bumped whenever PerlHost or PerlModuleTable changes shape.
inline constexpr unsigned kPerlModuleVersion = 2;

/// A native Perl subroutine, which a module's bootstrap is too.
using PerlBootstrapFunction = void (*)(PerlInterpreter*, CV*);
using PerlInitMethod = void (*)();
using AutoloadModules = std::unordered_map<std::string, PerlBootstrapFunction>;
using InitMethods = std::vector<PerlInitMethod>;

/// What the module needs from liborvane: handing a message to a test's log.
struct PerlHost {
  using Deliver = void (*)(Tests::_Test* test, const char* text, std::size_t length);
  Deliver debug;
  Deliver info;
  Deliver warning;
  Deliver error;
};

/// The module's operations. Each one that takes an interpreter needs a live one.
struct PerlModuleTable {
  unsigned version;
  /// Hands the module the host's services; called once, before any other operation.
  void (*attach)(const PerlHost* host);
  /// A new running interpreter (null if none could be made): parses `scriptFile`
  /// (or "-e 0"), keeping `args` and `argPointers` as its argument vector, then
  /// bootstraps `modules` and calls `initMethods`, both read at this moment.
  PerlInterpreter* (*start)(const std::string& scriptFile, std::vector<std::string>& args,
                            std::vector<char*>& argPointers, const AutoloadModules& modules,
                            const InitMethods& initMethods);
  void (*stop)(PerlInterpreter* interpreter);
  void (*setContext)(PerlInterpreter* interpreter);
  void (*eval)(PerlInterpreter* interpreter, const char* name, SV* arg);
  std::string (*evalStr)(PerlInterpreter* interpreter, const char* name, SV* arg);
  SV* (*newTestReference)(PerlInterpreter* interpreter, Tests::_Test* test);
  void (*releaseReference)(PerlInterpreter* interpreter, SV* reference);
  int (*evalIntImpl)(const char* name, SV* arg);
  const char* (*evalStrImpl)(const char* name, SV* arg);
  AV* (*convertStringList)(const std::list<std::string>& strings);
  PerlBootstrapFunction bootLogModule;
  PerlBootstrapFunction logDebug;
  PerlBootstrapFunction logInfo;
  PerlBootstrapFunction logWarning;
  PerlBootstrapFunction logError;
};
static_assert(std::is_standard_layout_v<PerlModuleTable> &&
              offsetof(PerlModuleTable, version) == 0);

/// The loaded module's table. The first call opens the module beside liborvane; when
/// that fails it says why in one line on standard error, and this and every later call
/// return null.
const PerlModuleTable* perlModule();

/// Opens the module in `directory` and attaches this library to it, reporting a failure
/// as perlModule() does. Each call opens the module anew.
ORVANE_API const PerlModuleTable* openPerlModule(const std::string& directory);

}  // namespace Orvane::Modules
