#pragma once

#include <orvane/Export.h>
#include <orvane/app/Controller.h>

namespace Orvane::AppCtrl {

/// The text-terminal interface, which is not implemented: it attaches a standard-error
/// filter at the application's threshold, reports that, and returns 0.
class ORVANE_API Curses : public Controller {
 public:
  int exec() override;
};

}  // namespace Orvane::AppCtrl
