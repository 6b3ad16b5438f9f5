#pragma once

namespace Orvane::Logs {

/// Severities, ordered by rising severity and compared as signed integers.
enum MsgType { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };

}  // namespace Orvane::Logs
