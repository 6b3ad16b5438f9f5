#pragma once

#include <orvane/Export.h>

#include <string>

// liborvane's run-time modules (the Qt part of the graphical controller, the Perl
// runtime and the text-terminal runner on curses) are opened with dlopen, never
// linked, and all speak one handshake: each exports kModuleEntry, which the host calls
// with the interface version it speaks. A module that speaks that version returns its
// table, whose first member is the version again; any other module returns null and is
// refused.
namespace Orvane::Modules {

/// The one symbol every module exports, of type ModuleEntry.
inline constexpr const char* kModuleEntry = "orvane_module_entry";
/// The module's table for a host of `hostVersion`, or null when the module does not
/// speak that version. A table is a standard-layout struct whose first member is the
/// `unsigned` version it was built for.
using ModuleEntry = const void* (*)(unsigned hostVersion);

/// What came of opening one module.
struct LoadedModule {
  enum class Status {
    LOADED,       ///< `table` is the module's table for the version asked for.
    CANNOT_OPEN,  ///< dlopen failed; `reason` says why.
    NO_ENTRY,     ///< The file has no kModuleEntry; `reason` says why.
    REFUSED,      ///< The module speaks another version; already said on standard error.
  };
  Status status = Status::CANNOT_OPEN;
  const void* table = nullptr;
  std::string path;
  std::string reason;
};

/// Opens the module at `path` and asks it for its table of `version`. A module of
/// another version is refused with one "[ERROR] " line on standard error; the other
/// failures are left to the caller to report in its own words. A module stays loaded
/// for the rest of the process once opened, refused or not: Qt, Perl and curses all
/// keep process-wide state that does not survive being unloaded.
ORVANE_API LoadedModule loadModule(const std::string& path, unsigned version);

}  // namespace Orvane::Modules
