#include <orvane/app/Qt.h>

#include <orvane/app/App.h>
#include <orvane/app/detail/QtModule.h>
#include <orvane/utils/detail/LibraryDirectory.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace Orvane::AppCtrl {

namespace Detail {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void reportError(const std::string& text) {
  const std::string line = "[ERROR] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool hasDisplay() {
  return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

int runQtModule(const std::string& directory, int argc, char** argv) {
  const std::string path = directory + "/" + kQtModuleFile;
  // The module stays loaded for the rest of the process: Qt does not support being
  // unloaded, and the window's objects may outlive the event loop by a little.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    reportError("The graphical interface is not available: cannot load " + path + " (" +
                (reason != nullptr ? reason : "unknown reason") + ").");
    return 1;
  }
  auto entry = reinterpret_cast<QtModuleEntry>(dlsym(handle, kQtModuleEntry));
  if (entry == nullptr) {
    reportError("The graphical interface is not available: " + path + " has no entry point " +
                kQtModuleEntry + ".");
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace Detail

int Qt::exec() {
  App* app = App::getInstance();
  if (!Detail::hasDisplay()) {
    Detail::reportError(
        "The graphical interface needs a display: DISPLAY and WAYLAND_DISPLAY are unset "
        "(set one, or QT_QPA_PLATFORM, for example QT_QPA_PLATFORM=offscreen).");
    return 1;
  }
  const CommandLine::Argv& argv = app->getArgv();
  return Detail::runQtModule(Utils::Detail::libraryDirectory(), argv.argc(), argv.argv());
}

}  // namespace Orvane::AppCtrl
