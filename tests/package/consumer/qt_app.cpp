// An application with a Qt controller of its own, built against the installed Qt
// library: the controller makes the QApplication and a QuenQtC that services the bus,
// shows a widget and says so on standard output, and the run ends when a terminate
// arrives over the bus (the framework then exits with 0). It gives up after 30 s.
#include <orvane/app/App.h>
#include <orvane/app/Controller.h>
// The name that applications have always included; it reaches <orvane/qt/QuenQtC.h>.
#include <orvane/bus/QuenQtC.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <list>
#include <string>

namespace {

class WindowController : public Orvane::AppCtrl::Controller {
 public:
  int exec() override {
    const Orvane::CommandLine::Argv& args = Orvane::App::getInstance()->getArgv();
    int argc = args.argc();
    QApplication application(argc, args.argv());
    QuenQtC bus(&application, "consumer-bus");
    QLabel label("consumer window");
    label.show();
    // Runs once the event loop is up, so the terminate that this line invites is
    // read by QuenQtC.
    QTimer::singleShot(0, &application, [&] {
      std::printf("shown=%d bus=%s\n", label.isVisible() ? 1 : 0,
                  bus.objectName().toUtf8().constData());
      std::fflush(stdout);
    });
    QTimer::singleShot(30000, &application, [&] { application.exit(3); });
    return application.exec();
  }
};

class ConsumerQtApp : public Orvane::App {
 public:
  using App::App;

  void runTests(std::list<std::string>&) override {}
  void reportResults(std::list<std::string>&) override {}

 protected:
  int showVersion() override { return std::puts("consumer-qt 1") < 0; }
  int showHelp() override { return std::puts("usage: consumer-qt") < 0; }
  void registerTests() override {}
  void unregisterTests() override {}
  void createGraphicalAppCtrl() override { mAppCtrl = new WindowController; }
  void createNographAppCtrl() override { mAppCtrl = new WindowController; }
  void createBatchAppCtrl() override { mAppCtrl = new WindowController; }
};

}  // namespace

int main(int argc, char** argv) {
  ConsumerQtApp app(argc, argv);
  return app.main();
}
