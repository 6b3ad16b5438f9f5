#pragma once

#include <orvane/qt/Export.h>

#include <QObject>

class QSocketNotifier;

/// Services the bus from the Qt event loop: while an instance lives, every message that
/// waits on any connection is dispatched through the callback set with quen_set_callback.
/// Create it after quen_init; before that (or after quen_deinit) it does nothing.
class ORVANE_QT_API QuenQtC : public QObject {
  Q_OBJECT

 public:
  /// `name`, when not null, becomes the object name.
  QuenQtC(QObject* parent, const char* name);
  ~QuenQtC() override;

 private slots:
  void dispatch();

 private:
  QSocketNotifier* mNotifier = nullptr;
};
