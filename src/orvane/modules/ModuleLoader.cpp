#include <orvane/modules/ModuleLoader.h>

#include <orvane/utils/StringUtils.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace Orvane::Modules {

namespace {

std::string lastDlError() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

void refuse(LoadedModule& module, unsigned version) {
  module.status = LoadedModule::Status::REFUSED;
  module.table = nullptr;
  const std::string line = "[ERROR] " + Utils::escapeControls(module.path) +
                           " was built for another version of Orvane: it does not speak "
                           "module interface version " +
                           std::to_string(version) + ", and is not used.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

LoadedModule loadModule(const std::string& path, unsigned version) {
  LoadedModule module;
  module.path = path;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    module.status = LoadedModule::Status::CANNOT_OPEN;
    module.reason = lastDlError();
    return module;
  }
  // Drops an error left from before, so that the one read below is dlsym's.
  dlerror();
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntry));
  if (entry == nullptr) {
    module.status = LoadedModule::Status::NO_ENTRY;
    module.reason = lastDlError();
    return module;
  }
  module.table = entry(version);
  // The table repeats its version, so a module that answers every host alike is
  // refused as well.
  if (module.table == nullptr || *static_cast<const unsigned*>(module.table) != version) {
    refuse(module, version);
    return module;
  }
  module.status = LoadedModule::Status::LOADED;
  return module;
}

}  // namespace Orvane::Modules
