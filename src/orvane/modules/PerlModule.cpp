/*
 * Loads the Perl module and connects it to this library: the module receives a table of callbacks
 * that pass messages to a test, and callers receive the module's table of operations. perlModule
 * supplies the directory and caches the outcome, while openPerlModule does the loading, reporting
 * and attaching.
 */
#include <orvane/modules/PerlModule.h>

#include <orvane/modules/ModuleLoader.h>
#include <orvane/tagspace/_Test.h>
#include <orvane/utils/StringUtils.h>
#include <orvane/utils/detail/LibraryDirectory.h>

#include <cstdio>
#include <string>

namespace Orvane::Modules {

namespace {

void deliverDebug(Tests::_Test* test, const char* text, std::size_t length) {
  test->debug(std::string(text, length));
}
void deliverInfo(Tests::_Test* test, const char* text, std::size_t length) {
  test->info(std::string(text, length));
}
void deliverWarning(Tests::_Test* test, const char* text, std::size_t length) {
  test->warning(std::string(text, length));
}
void deliverError(Tests::_Test* test, const char* text, std::size_t length) {
  test->error(std::string(text, length));
}

// The four members share one type, so swapping two would still compile but send messages to the
// wrong level.
constexpr PerlHost kHost{deliverDebug, deliverInfo, deliverWarning, deliverError};

const PerlModuleTable* failLoad(const std::string& reason) {
  std::fprintf(stderr, "Orvane's Perl support (%s) could not be loaded: %s\n", kPerlModuleFile,
               Utils::escapeControls(reason).c_str());
  std::fflush(stderr);
  return nullptr;
}

}  // namespace

const PerlModuleTable* openPerlModule(const std::string& directory) {
  // Stays loaded for the rest of the process: Perl's runtime ends at exit, from a
  // handler inside the module.
  const LoadedModule module = loadModule(directory + "/" + kPerlModuleFile, kPerlModuleVersion);
  switch (module.status) {
    case LoadedModule::Status::CANNOT_OPEN:
    case LoadedModule::Status::NO_ENTRY:
      return failLoad(module.reason);
    case LoadedModule::Status::REFUSED:
      return nullptr;
    case LoadedModule::Status::LOADED:
      break;
  }
  const auto* table = static_cast<const PerlModuleTable*>(module.table);
  // Attaching comes before the return, so no caller can use the table without the callbacks in
  // place.
  table->attach(&kHost);
  return table;
}

const PerlModuleTable* perlModule() {
  // Initialised once even when threads race to the first call; a null is cached too, so a failed
  // load is not retried.
  static const PerlModuleTable* const sTable = openPerlModule(Utils::Detail::libraryDirectory());
  return sTable;
}

}  // namespace Orvane::Modules
