#pragma once

#include <orvane/modules/ModuleFiles.h>

#include <cstddef>
#include <type_traits>

namespace Orvane::Runner {
class Session;
}

// The handshake between liborvane's graphical controller and the Qt library
// liborvane-qt, which liborvane opens only when a window is to be shown.
namespace Orvane::Modules {

/// File name of the Qt library, as its soname, beside liborvane.
inline constexpr const char* kQtModuleFile = ORVANE_QT_MODULE_FILE;
/// Bumped whenever QtModuleTable changes shape.
inline constexpr unsigned kQtModuleVersion = 2;

/// What the Qt library offers the host.
struct QtModuleTable {
  unsigned version;
  /// Builds the window and runs the event loop over the application's arguments (Qt
  /// may take its own from `argv` in place); the result is the event loop's.
  int (*exec)(int argc, char** argv);
  /// Shows the runner window over `session` (liborvane's, which the window drives
  /// through its exported interface) and runs the event loop; the result is the
  /// exit status of the last run, 0 when none ran.
  int (*runSession)(int argc, char** argv, Runner::Session* session);
};
static_assert(std::is_standard_layout_v<QtModuleTable> && offsetof(QtModuleTable, version) == 0);

}  // namespace Orvane::Modules
