#include "PlatformStart.h"

#include <orvane/utils/StringUtils.h>

#include <QGuiApplication>
#include <QtGlobal>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Fd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Orvane::QtUi::Detail {

namespace {

QtMessageHandler sPreviousHandler = nullptr;

// In the trial child: Qt's fatal text ("Reinstalling the application may fix this
// problem") is replaced by the parent's own line, its other lines say why and pass on.
void trialMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) _exit(1);
  passOn(sPreviousHandler, type, context, text);
}

}  // namespace

void passOn(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
            const QString& text) {
  if (previous != nullptr) {
    previous(type, context, text);
  } else {
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
}

// Qt ends the process from inside the QGuiApplication constructor when no platform
// plugin can start (a DISPLAY that no server answers, a QT_QPA_PLATFORM that names no
// plugin), and no check of ours can repeat Qt's choice of platform, its fallbacks and
// its connection rules. So the platform is started once in a child that only starts it
// and ends: the child's status says whether the real start can succeed, and the
// application keeps its normal path back through main() and its clean-up. The child
// ends with _exit, so it never runs the parent's exit handlers or writes the parent's
// buffered output, and the bus connection it inherited stays the parent's.
bool platformStarts(int argc, char** argv) {
  const pid_t child = ::fork();
  if (child < 0) return true;  // no trial possible: let Qt itself decide
  if (child == 0) {
    // The trial must not announce itself to a session manager.
    ::unsetenv("SESSION_MANAGER");
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    int count = argc;
    sPreviousHandler = qInstallMessageHandler(trialMessageHandler);
    new QGuiApplication(count, args.data());
    _exit(0);
  }
  int status = 0;
  const pid_t reaped = Quen::retryOnEintr([&] { return ::waitpid(child, &status, 0); });
  if (reaped != child) return true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::string(name) + " unset";
  return std::string(name) + "=\"" + Utils::escapeControls(value) + "\"";
}

// The platform plugin that Qt was asked for: "-platform NAME" among the arguments wins
// over QT_QPA_PLATFORM, as in Qt.
std::string requestedPlugin(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return "Qt's platform plugin \"" + Utils::escapeControls(argv[i + 1]) + "\"";
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0')
    return "Qt's platform plugin \"" + Utils::escapeControls(platform) + "\"";
  return "Qt's default platform plugin";
}

}  // namespace

void reportPlatformFailure(int argc, char** argv) {
  const std::string line = "[ERROR] The graphical interface cannot start: " +
                           requestedPlugin(argc, argv) + " could not be started (" +
                           variable("DISPLAY") + ", " + variable("WAYLAND_DISPLAY") +
                           "); without a display, QT_QPA_PLATFORM=offscreen runs it.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace Orvane::QtUi::Detail
