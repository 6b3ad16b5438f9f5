#include <orvane/qt/ControllerWindow.h>

#include <orvane/qt/QuenQtC.h>
#include <orvane/utils/StringUtils.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QtGlobal>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Orvane::QtUi {

namespace {

QtMessageHandler sPreviousHandler = nullptr;

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (sPreviousHandler != nullptr) {
    sPreviousHandler(type, context, text);
  } else {
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
}

// Last resort for a platform that passed the trial start below and fails anyway (its
// display went away in between): Qt would abort(). There is no way back into the
// application from here, so the buffered output at least is written.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QByteArray reason = text.toLocal8Bit();
    std::fflush(nullptr);
    std::fprintf(stderr, "[ERROR] The graphical interface cannot start: %s\n", reason.constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  passOn(type, context, text);
}

// In the trial child: Qt's fatal text ("Reinstalling the application may fix this
// problem") is replaced by the parent's own line, its other lines say why and pass on.
void trialMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) _exit(1);
  passOn(type, context, text);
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
  pid_t reaped;
  do {
    reaped = ::waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != child) return true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

void reportPlatformFailure(int argc, char** argv) {
  const std::string line = "[ERROR] The graphical interface cannot start: " +
                           requestedPlugin(argc, argv) + " could not be started (" +
                           variable("DISPLAY") + ", " + variable("WAYLAND_DISPLAY") +
                           "); without a display, QT_QPA_PLATFORM=offscreen runs it.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Frameless and on top as before; destructive close is an attribute now, and the bit
// that once meant it has another meaning.
ControllerWindow::ControllerWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("SplashScreen");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Orvane Application");
  setGeometry(0, 0, 500, 214);
  adjustSize();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->geometry();
    move(desktop.center() - rect().center());
  }

  mButton = new QPushButton("Orvane Qt Application\n\n(click to quit)", this);
  mButton->adjustSize();
  mButton->resize(500, 214);
  mButton->repaint();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  QCoreApplication::flush();
#else
  QCoreApplication::sendPostedEvents();
#endif

  // Type 3 of old is a blocking queued connection now and would deadlock a same-thread
  // signal; the automatic type is what it used to mean.
  connect(mButton, &QPushButton::clicked, QCoreApplication::instance(), &QCoreApplication::quit,
          Qt::AutoConnection);

  setFocusPolicy(Qt::StrongFocus);
}

ControllerWindow::~ControllerWindow() = default;

QPushButton* ControllerWindow::button() const { return mButton; }

int runController(int argc, char** argv) {
  // Qt may remove its own options from argv in place and lowers only this count.
  int count = argc;
  if (!platformStarts(argc, argv)) {
    reportPlatformFailure(argc, argv);
    return 1;
  }
  sPreviousHandler = qInstallMessageHandler(startupMessageHandler);
  QApplication application(count, argv);
  qInstallMessageHandler(sPreviousHandler);

  // A child of the application: bus traffic is serviced by the event loop until the
  // application object goes.
  new QuenQtC(&application, nullptr);

  // There is no main widget any more: the application quits when its last window
  // closes, and the pointer tells whether the window deleted itself meanwhile.
  QPointer<ControllerWindow> window = new ControllerWindow;
  window->show();

  const int result = application.exec();
  delete window.data();
  return result;
}

}  // namespace Orvane::QtUi
