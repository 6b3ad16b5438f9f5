#pragma once

#include <orvane/Export.h>
#include <orvane/modules/ModuleFiles.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace Orvane::Runner {
class Session;
}

// The handshake between liborvane and the module that holds the text-terminal runner
// and, with it, everything that needs ncurses. liborvane opens the module only when
// the text runner starts, so no other process loads curses or terminfo.
namespace Orvane::Modules {

/// File name of the module, installed beside liborvane.
inline constexpr const char* kCursesModuleFile = ORVANE_CURSES_MODULE_FILE;
/// Bumped whenever CursesModuleTable changes shape.
inline constexpr unsigned kCursesModuleVersion = 1;

/// What the curses module offers the host.
struct CursesModuleTable {
  unsigned version;
  /// Runs the text-terminal runner over `session` (liborvane's, which the runner drives
  /// through its exported interface) until the user quits, under the window title
  /// `title`; the result is the exit status of the last run, 0 when none ran, or 1
  /// after one error line when curses cannot drive the terminal. The terminal is
  /// restored on every way out: a return, an exception, exit() (a terminate from the
  /// bus) and the signals that end a process (SIGINT, SIGTERM, SIGHUP, SIGQUIT), which
  /// then end it as before.
  int (*runTerminal)(Runner::Session* session, const char* title);
};
static_assert(std::is_standard_layout_v<CursesModuleTable> &&
              offsetof(CursesModuleTable, version) == 0);

/// Opens the module in `directory` and returns its table. When it cannot be loaded, or
/// speaks another version, says so in one "[ERROR] " line on standard error and returns
/// null. The module stays loaded for the rest of the process: its exit handler puts the
/// terminal back.
ORVANE_API const CursesModuleTable* loadCursesModule(const std::string& directory);

}  // namespace Orvane::Modules
