#pragma once

namespace Orvane::Logs {

/// Severities, ordered by rising severity and compared as signed integers. The fixed
/// underlying type makes every int a valid value, so a message can carry a type
/// beyond the four (it is then printed without a label).
enum MsgType : int { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };

}  // namespace Orvane::Logs
