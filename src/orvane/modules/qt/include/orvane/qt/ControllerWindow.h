#pragma once

#include <orvane/qt/Export.h>

#include <QWidget>

class QPushButton;

namespace Orvane::QtUi {

/// The window of the framework's graphical controller: frameless and on top, 500 by 214
/// pixels, centred on the primary screen, with one button that quits the application
/// when clicked. It deletes itself when closed. Needs a QApplication.
class ORVANE_QT_API ControllerWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ControllerWindow(QWidget* parent = nullptr);
  ~ControllerWindow() override;

  /// The button that quits the application.
  QPushButton* button() const;

 private:
  QPushButton* mButton = nullptr;
};

/// Runs the framework's graphical controller over the application's arguments: a
/// QApplication (which may take its own options from `argv` in place), a QuenQtC that
/// services the bus, a ControllerWindow, and the event loop, whose result it returns.
/// When no platform plugin can start (Qt's own lines may say why first), says so in one
/// "[ERROR] " line on standard error and returns 1 without showing anything.
ORVANE_QT_API int runController(int argc, char** argv);

}  // namespace Orvane::QtUi
