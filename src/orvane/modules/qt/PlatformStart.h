#pragma once

// Starting Qt's platform without letting a failure end the process from inside Qt.

namespace Orvane::QtUi::Detail {

/// Starts Qt's platform once in a child that only starts it and ends; true when the
/// real start in this process can succeed (or when no trial could be made).
bool platformStarts(int argc, char** argv);

/// One line on standard error: which platform plugin could not start, the display
/// variables, and the way to run without a display.
void reportPlatformFailure(int argc, char** argv);

}  // namespace Orvane::QtUi::Detail
