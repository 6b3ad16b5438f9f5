#pragma once

#include <orvane/Export.h>
#include <orvane/app/Controller.h>

namespace Orvane::AppCtrl {

/// The text-terminal interface. For an application on the runner (App::enableRunner())
/// it is the runner in the terminal, and returns the last run's exit status (1 without
/// a usable terminal). Otherwise it is not implemented: it attaches a standard-error
/// filter at the application's threshold, reports that, and returns 0.
class ORVANE_API Curses : public Controller {
 public:
  int exec() override;
};

}  // namespace Orvane::AppCtrl
