#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::AppCtrl::Detail {

/// File name of the module that holds the Qt part of the graphical controller.
inline constexpr const char* kQtModuleFile = "liborvane_qt.so";
/// Its one entry point: builds the window and runs the event loop over the
/// application's arguments (Qt may take its own from `argv` in place); the result is
/// the event loop's.
inline constexpr const char* kQtModuleEntry = "orvane_qt_exec";
using QtModuleEntry = int (*)(int argc, char** argv);

/// True when Qt can be expected to find a display: DISPLAY or WAYLAND_DISPLAY is set
/// and not empty, or QT_QPA_PLATFORM chooses a platform explicitly.
ORVANE_API bool hasDisplay();

/// Loads the module from `directory` and runs its entry point. When it cannot be
/// loaded, says so in one line on standard error and returns 1.
ORVANE_API int runQtModule(const std::string& directory, int argc, char** argv);

}  // namespace Orvane::AppCtrl::Detail
