/*
 * Decides which graphical interface runs and turns each failure to start one into status 1. The
 * display is tested first, then an application on the runner gets its window, and otherwise the
 * module beside the library is opened and entered through its function table. Errors found here go
 * straight to standard error, not through the application's log.
 */
#include <orvane/app/Qt.h>

#include <orvane/app/App.h>
#include <orvane/app/detail/QtModule.h>
#include <orvane/modules/ModuleLoader.h>
#include <orvane/modules/QtModule.h>
#include <orvane/utils/StringUtils.h>
#include <orvane/utils/detail/LibraryDirectory.h>

#include <cstdio>
#include <cstdlib>

namespace Orvane::AppCtrl {

namespace Detail {

namespace {

// An empty value counts as unset, so DISPLAY= alone does not pass for a display.
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The line is built whole and written by length, so a NUL byte in the text does not cut it short.
void reportError(const std::string& text) {
  const std::string line = "[ERROR] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool hasDisplay() {
  return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

const Modules::QtModuleTable* loadQtModule(const std::string& directory) {
  using Modules::LoadedModule;
  const LoadedModule module =
      Modules::loadModule(directory + "/" + Modules::kQtModuleFile, Modules::kQtModuleVersion);
  switch (module.status) {
    case LoadedModule::Status::CANNOT_OPEN:
      reportError("The graphical interface is not available: cannot load " +
                  Utils::escapeControls(module.path) + " (" + Utils::escapeControls(module.reason) +
                  ").");
      return nullptr;
    case LoadedModule::Status::NO_ENTRY:
      reportError("The graphical interface is not available: " +
                  Utils::escapeControls(module.path) + " has no entry point " +
                  Modules::kModuleEntry + ".");
      return nullptr;
    // No line is printed here for a refused module; the null still becomes status 1 in
    // runQtModule.
    case LoadedModule::Status::REFUSED:
      return nullptr;
    case LoadedModule::Status::LOADED:
      break;
  }
  // The table arrives without its type. The cast relies on LOADED meaning that the module matched
  // kQtModuleVersion.
  return static_cast<const Modules::QtModuleTable*>(module.table);
}

int runQtModule(const std::string& directory, int argc, char** argv) {
  const Modules::QtModuleTable* table = loadQtModule(directory);
  return table != nullptr ? table->exec(argc, argv) : 1;
}

}  // namespace Detail

int Qt::exec() {
  App* app = App::getInstance();
  // This test precedes the runner branch, so the runner window needs a display as well.
  if (!Detail::hasDisplay()) {
    Detail::reportError(
        "The graphical interface needs a display: DISPLAY and WAYLAND_DISPLAY are unset "
        "(set one, or QT_QPA_PLATFORM, for example QT_QPA_PLATFORM=offscreen).");
    return 1;
  }
  // An application on the runner gets the runner window instead of the splash.
  if (app->runnerEnabled()) return app->runRunnerWindow();
  const CommandLine::Argv& argv = app->getArgv();
  return Detail::runQtModule(Utils::Detail::libraryDirectory(), argv.argc(), argv.argv());
}

}  // namespace Orvane::AppCtrl
