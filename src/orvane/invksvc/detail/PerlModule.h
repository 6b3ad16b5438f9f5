#pragma once

#include <orvane/invksvc/PerlScript.h>
#include <orvane/invksvc/PerlTypes.h>

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane::Tests {
class _Test;
}

// The boundary between liborvane and the separately linked module that holds
// everything needing the Perl runtime. liborvane opens the module on the first
// operation that needs Perl, so processes that never use Perl never load libperl.
namespace Orvane::InvkSvc::Detail {

/// File name of the module, installed beside liborvane.
inline constexpr const char* kPerlModuleFile = "liborvane_perl.so";
/// Its one entry point, of type PerlModuleEntry.
inline constexpr const char* kPerlModuleEntry = "orvane_perl_module";
/// Bumped whenever PerlHost or PerlModuleTable changes shape.
inline constexpr unsigned kPerlModuleVersion = 1;

using AutoloadModules = std::unordered_map<std::string, PerlScript::BootstrapFunction>;
using InitMethods = std::vector<PerlScript::InitMethod>;

/// What the module needs from liborvane: handing a message to a test's log.
struct PerlHost {
  using Deliver = void (*)(Tests::_Test* test, const char* text, std::size_t length);
  unsigned version;
  Deliver debug;
  Deliver info;
  Deliver warning;
  Deliver error;
};

/// The module's operations. Each one that takes an interpreter needs a live one.
struct PerlModuleTable {
  unsigned version;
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
  PerlScript::BootstrapFunction bootLogModule;
  PerlScript::BootstrapFunction logDebug;
  PerlScript::BootstrapFunction logInfo;
  PerlScript::BootstrapFunction logWarning;
  PerlScript::BootstrapFunction logError;
};

/// The module's table for `host`, or null when `host` has another version.
using PerlModuleEntry = const PerlModuleTable* (*)(const PerlHost* host);

/// The loaded module's table. The first call opens the module; when that fails it
/// says why in one line on standard error, and this and every later call return null.
const PerlModuleTable* perlModule();

}  // namespace Orvane::InvkSvc::Detail
