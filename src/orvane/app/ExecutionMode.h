#pragma once

namespace Orvane {

/// What App::exec runs. Stored as a plain int: any value outside 1..4 means the
/// standard mode.
enum ExecutionMode : int {
  STANDARD = 0,
  VERSION = 1,
  HELP = 2,
  REGISTRY = 3,
  SELF_CHECK = 4,
};

}  // namespace Orvane
