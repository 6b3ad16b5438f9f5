/*
 * Asks loadModule for the curses module's table and turns a failure into null, with one line on
 * standard error in every case.
 */
#include <orvane/modules/CursesModule.h>

#include <orvane/modules/ModuleLoader.h>
#include <orvane/utils/StringUtils.h>

#include <cstdio>
#include <string>

namespace Orvane::Modules {

namespace {

// Builds the whole line first, so it goes out in a single fwrite.
void reportError(const std::string& text) {
  const std::string line = "[ERROR] The text-terminal interface is not available: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

const CursesModuleTable* loadCursesModule(const std::string& directory) {
  const LoadedModule module =
      loadModule(directory + "/" + kCursesModuleFile, kCursesModuleVersion);
  switch (module.status) {
    case LoadedModule::Status::CANNOT_OPEN:
      reportError("cannot load " + Utils::escapeControls(module.path) + " (" +
                  Utils::escapeControls(module.reason) + ").");
      return nullptr;
    case LoadedModule::Status::NO_ENTRY:
      reportError(Utils::escapeControls(module.path) + " has no entry point " + kModuleEntry +
                  ".");
      return nullptr;
    // loadModule has already printed its own line for a version mismatch, so another here would
    // report it twice.
    case LoadedModule::Status::REFUSED:
      return nullptr;
    case LoadedModule::Status::LOADED:
      break;
  }
  // The cast rests on the version check in loadModule, since the table arrives untyped.
  return static_cast<const CursesModuleTable*>(module.table);
}

}  // namespace Orvane::Modules
