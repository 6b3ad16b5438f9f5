#pragma once

#include <orvane/Export.h>
#include <orvane/app/Controller.h>

namespace Orvane::AppCtrl {

/// The graphical interface: a small window whose button quits, and the Qt event loop,
/// which also services the bus. The Qt part lives in the library liborvane-qt beside
/// liborvane, which is opened on first use, so programs that never show a window do not
/// pay for Qt at start-up. Without a display, or without that library (or with one of
/// another version), it says so on standard error and returns 1. An application on the
/// runner (App::enableRunner()) gets the runner window instead, and the last run's exit
/// status.
class ORVANE_API Qt : public Controller {
 public:
  int exec() override;
};

}  // namespace Orvane::AppCtrl
