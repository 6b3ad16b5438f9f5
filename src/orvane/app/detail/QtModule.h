#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::Modules {
struct QtModuleTable;
}

namespace Orvane::AppCtrl::Detail {

/// True when Qt can be expected to find a display: DISPLAY or WAYLAND_DISPLAY is set
/// and not empty, or QT_QPA_PLATFORM chooses a platform explicitly.
ORVANE_API bool hasDisplay();

/// Loads the Qt library from `directory` and runs its controller. When it cannot be
/// loaded, or speaks another version, says so in one line on standard error and
/// returns 1.
ORVANE_API int runQtModule(const std::string& directory, int argc, char** argv);
/// The Qt library's table, or null after saying in one line why it cannot be had.
const Modules::QtModuleTable* loadQtModule(const std::string& directory);

}  // namespace Orvane::AppCtrl::Detail
