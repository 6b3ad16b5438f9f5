#include <orvane/qt/QuenQtC.h>

#include <quen/quen.h>

#include <QSocketNotifier>

QuenQtC::QuenQtC(QObject* parent, const char* name) : QObject(parent) {
  if (name != nullptr) setObjectName(QString::fromUtf8(name));
  const int fd = quen_fd();
  if (fd < 0) return;
  mNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  // The descriptor stays readable while anything waits, queued messages included, so
  // one notifier sees all traffic.
  connect(mNotifier, &QSocketNotifier::activated, this, &QuenQtC::dispatch);
}

QuenQtC::~QuenQtC() = default;

void QuenQtC::dispatch() {
  if (mNotifier == nullptr) return;
  // The callback may end the bus (quen_deinit); the watched descriptor is then closed
  // and must not be watched any longer.
  if (quen_fd() != static_cast<int>(mNotifier->socket())) {
    mNotifier->setEnabled(false);
    return;
  }
  quen_dispatch_pending();
  if (quen_fd() != static_cast<int>(mNotifier->socket())) mNotifier->setEnabled(false);
}
