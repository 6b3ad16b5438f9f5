// The Qt library's side of the handshake with liborvane, which opens this library only
// when its graphical controller shows a window.
#include <orvane/modules/ModuleLoader.h>
#include <orvane/modules/QtModule.h>
#include <orvane/qt/ControllerWindow.h>
#include <orvane/qt/RunnerWindow.h>

namespace {

int runSession(int argc, char** argv, Orvane::Runner::Session* session) {
  return Orvane::QtUi::runRunnerWindow(argc, argv, *session);
}

constexpr Orvane::Modules::QtModuleTable kTable{Orvane::Modules::kQtModuleVersion,
                                                Orvane::QtUi::runController, runSession};

}  // namespace

/// The library's module entry (Modules::kModuleEntry).
extern "C" ORVANE_QT_API const void* orvane_module_entry(unsigned hostVersion) {
  return hostVersion == Orvane::Modules::kQtModuleVersion ? &kTable : nullptr;
}
