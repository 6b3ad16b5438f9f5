#pragma once

#include <orvane/Export.h>
#include <orvane/app/Controller.h>

namespace Orvane::AppCtrl {

/// The graphical interface: a small window whose button quits, and the Qt event loop,
/// which also services the bus. The Qt part lives in a module loaded on first use
/// (liborvane_qt, beside liborvane), so programs that never show a window do not pay
/// for Qt at start-up. Without a display, or without the module, it says so on
/// standard error and returns 1.
class ORVANE_API Qt : public Controller {
 public:
  int exec() override;
};

}  // namespace Orvane::AppCtrl
