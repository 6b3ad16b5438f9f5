#include <orvane/qt/ControllerWindow.h>

#include <orvane/qt/QuenQtC.h>
#include "PlatformStart.h"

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
  Detail::passOn(sPreviousHandler, type, context, text);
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

  // The desktop is every screen of the virtual desktop together, not only the primary
  // one, as the desktop widget's rectangle was.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->virtualGeometry();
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
  if (!Detail::platformStarts(argc, argv)) {
    Detail::reportPlatformFailure(argc, argv);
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
