#pragma once

namespace Orvane {

/// Which controller the standard mode creates. Stored as a plain int; a value
/// outside 0..2 makes App::chooseAppCtrl abort the process.
enum UIMode : int {
  GRAPHICAL = 0,
  NOGRAPH = 1,
  BATCH = 2,
};

}  // namespace Orvane
