#pragma once

#include <orvane/Export.h>

namespace Orvane::AppCtrl {

/// Runs the user interface of the standard mode. Controllers keep no state; they
/// reach the application through App::getInstance().
class ORVANE_API Controller {
 public:
  virtual ~Controller();
  /// Runs the interface; the result is the process's exit status.
  virtual int exec() = 0;
};

}  // namespace Orvane::AppCtrl
