#pragma once

// Starting Qt's platform without letting a failure end the process from inside Qt.

#include <QtGlobal>

namespace Orvane::QtUi::Detail {

/// Hands a Qt message to `previous`, or writes it on standard error as Qt's default
/// handler would when there is none.
void passOn(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
            const QString& text);

/// Starts Qt's platform once in a child that only starts it and ends; true when the
/// real start in this process can succeed (or when no trial could be made).
bool platformStarts(int argc, char** argv);

/// One line on standard error: which platform plugin could not start, the display
/// variables, and the way to run without a display.
void reportPlatformFailure(int argc, char** argv);

}  // namespace Orvane::QtUi::Detail
