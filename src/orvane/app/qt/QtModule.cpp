// The Qt part of the graphical controller, linked into a module of its own so that
// only a process that opens a window loads Qt.
#include <orvane/app/detail/QtModule.h>
#include <orvane/bus/QuenQtC.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler sPreviousHandler = nullptr;

// Qt ends the process with abort() when no platform plugin can start (for example a
// DISPLAY that no server answers). Turn that into a clear line and status 1.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QByteArray reason = text.toLocal8Bit();
    std::fprintf(stderr, "[ERROR] The graphical interface cannot start: %s\n", reason.constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (sPreviousHandler != nullptr) {
    sPreviousHandler(type, context, text);
  } else {
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvane_qt_exec(int argc, char** argv) {
  // Qt may remove its own options from argv in place and lowers only this count.
  int count = argc;
  sPreviousHandler = qInstallMessageHandler(startupMessageHandler);
  QApplication application(count, argv);
  qInstallMessageHandler(sPreviousHandler);

  // A child of the application: bus traffic is serviced by the event loop until the
  // application object goes.
  new QuenQtC(&application, nullptr);

  // Frameless and on top as before; destructive close is an attribute now, and the
  // bit that once meant it has another meaning.
  QPointer<QWidget> window =
      new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window->setObjectName("SplashScreen");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Orvane Application");
  window->setGeometry(0, 0, 500, 214);
  window->adjustSize();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->geometry();
    window->move(desktop.center() - window->rect().center());
  }

  auto* button = new QPushButton("Orvane Qt Application\n\n(click to quit)", window);
  button->adjustSize();
  button->resize(500, 214);
  button->repaint();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  QCoreApplication::flush();
#else
  QCoreApplication::sendPostedEvents();
#endif

  // Type 3 of old is a blocking queued connection now and would deadlock a
  // same-thread signal; the automatic type is what it used to mean.
  QObject::connect(button, &QPushButton::clicked, &application, &QCoreApplication::quit,
                   Qt::AutoConnection);

  window->setFocusPolicy(Qt::StrongFocus);
  // There is no main widget any more: the application quits when its last window
  // closes, and the pointer tells whether the window deleted itself meanwhile.
  window->show();

  const int result = application.exec();
  delete window.data();
  return result;
}
