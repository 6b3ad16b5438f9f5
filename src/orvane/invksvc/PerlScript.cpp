/*
 * Turns each PerlScript operation into a call through the function table of the separately loaded
 * Perl module. eval(), evalInt(), evalStr() and newTestReference() first go through setContext(),
 * which creates the interpreter if there is none and makes it current; a null mInterpreter
 * afterwards means none could be started, and the operation returns empty-handed. The two
 * registries are static, so all objects share them, and start() hands them over as they stand at
 * that moment. The C functions at the end go straight to the table, without a PerlScript object.
 */
#include <orvane/invksvc/PerlScript.h>
#include <orvane/invksvc/PerlScript_perlglue.h>
#include <orvane/modules/PerlModule.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Everything that needs the Perl runtime lives in a module of its own, opened on the
// first operation that needs it; the operations here forward to it.

namespace Orvane::InvkSvc {

std::unordered_map<std::string, PerlScript::BootstrapFunction> PerlScript::sModules;
std::vector<PerlScript::InitMethod> PerlScript::sInitMethods;

PerlScript::PerlScript() = default;

PerlScript::PerlScript(const std::string& scriptFile) : mScriptFile(scriptFile) {}

// mInterpreter stays null here: with a copied pointer, both destructors would stop the same
// interpreter.
PerlScript::PerlScript(const PerlScript& other) : mScriptFile(other.mScriptFile) {}

// The members are destroyed only after this body, so the argument strings still exist while the
// interpreter shuts down.
PerlScript::~PerlScript() { stop(); }

void PerlScript::start() {
  if (mInterpreter != nullptr) return;
  const Modules::PerlModuleTable* module = Modules::perlModule();
  if (module == nullptr) return;
  mInterpreter = module->start(mScriptFile, mArgs, mArgPointers, sModules, sInitMethods);
}

void PerlScript::stop() {
  if (mInterpreter == nullptr) return;
  // An interpreter exists only once the module is loaded.
  Modules::perlModule()->stop(mInterpreter);
  mInterpreter = nullptr;
  // Cleared only after the module's stop(), because the interpreter points into both vectors until
  // then.
  mArgPointers.clear();
  mArgs.clear();
}

void PerlScript::setContext() {
  start();
  if (mInterpreter != nullptr) Modules::perlModule()->setContext(mInterpreter);
}

void PerlScript::eval(const std::string& name, SV* arg) {
  setContext();
  if (mInterpreter == nullptr) return;
  Modules::perlModule()->eval(mInterpreter, name.c_str(), arg);
}

int PerlScript::evalInt(const std::string& name, SV* arg) {
  setContext();
  if (mInterpreter == nullptr) return 0;
  // evalIntImpl() takes no interpreter and works on the current one, so without the setContext()
  // above the call could land in another object's interpreter.
  return Modules::perlModule()->evalIntImpl(name.c_str(), arg);
}

std::string PerlScript::evalStr(const std::string& name, SV* arg) {
  setContext();
  if (mInterpreter == nullptr) return std::string();
  return Modules::perlModule()->evalStr(mInterpreter, name.c_str(), arg);
}

SV* PerlScript::newTestReference(Tests::_Test* test) {
  setContext();
  if (mInterpreter == nullptr) return nullptr;
  return Modules::perlModule()->newTestReference(mInterpreter, test);
}

void PerlScript::releaseReference(SV* reference) {
  // Unlike the calls above, this never starts an interpreter: without a live one there is nothing
  // to release.
  if (reference == nullptr || mInterpreter == nullptr) return;
  Modules::perlModule()->releaseReference(mInterpreter, reference);
}

void PerlScript::addAutoloadModule(const std::string& name, BootstrapFunction bootstrap) {
  sModules[name] = bootstrap;
}

bool PerlScript::removeAutoloadModule(const std::string& name) { return sModules.erase(name) > 0; }

void PerlScript::registerStandardAutoloadModules() {
  addAutoloadModule("Orvane::Tests::PerlScript", boot_Orvane__Tests__PerlScript);
}

void PerlScript::addInitMethod(InitMethod method) { sInitMethods.push_back(method); }

bool PerlScript::removeInitMethod(InitMethod method) {
  // The search stops at the first match, so removing f from the list f, g, f leaves g, f.
  const auto found = std::find(sInitMethods.begin(), sInitMethods.end(), method);
  if (found == sInitMethods.end()) return false;
  sInitMethods.erase(found);
  return true;
}

void PerlScript::registerStandardInitMethods() {}

}  // namespace Orvane::InvkSvc

using Orvane::Modules::perlModule;

extern "C" int evalInt_impl(const char* name, SV* arg) {
  const Orvane::Modules::PerlModuleTable* module = perlModule();
  return module != nullptr ? module->evalIntImpl(name, arg) : 0;
}

extern "C" const char* evalStr_impl(const char* name, SV* arg) {
  const Orvane::Modules::PerlModuleTable* module = perlModule();
  // The fallback is a string literal, so callers get readable text instead of null when there is
  // no module.
  return module != nullptr ? module->evalStrImpl(name, arg) : "";
}

// The logging module's functions run only inside an interpreter, so the module is
// loaded whenever Perl calls them. Plain frames: Perl errors jump over them.
extern "C" void boot_Orvane__Tests__PerlScript(PerlInterpreter* my_perl, CV* cv) {
  if (const Orvane::Modules::PerlModuleTable* module = perlModule())
    module->bootLogModule(my_perl, cv);
}

extern "C" void XS_Orvane__Tests__PerlScript_debug(PerlInterpreter* my_perl, CV* cv) {
  // The only local is a raw pointer; an object with a destructor would be skipped by such a jump.
  if (const Orvane::Modules::PerlModuleTable* module = perlModule()) module->logDebug(my_perl, cv);
}

extern "C" void XS_Orvane__Tests__PerlScript_info(PerlInterpreter* my_perl, CV* cv) {
  if (const Orvane::Modules::PerlModuleTable* module = perlModule()) module->logInfo(my_perl, cv);
}

extern "C" void XS_Orvane__Tests__PerlScript_warning(PerlInterpreter* my_perl, CV* cv) {
  if (const Orvane::Modules::PerlModuleTable* module = perlModule())
    module->logWarning(my_perl, cv);
}

extern "C" void XS_Orvane__Tests__PerlScript_error(PerlInterpreter* my_perl, CV* cv) {
  if (const Orvane::Modules::PerlModuleTable* module = perlModule()) module->logError(my_perl, cv);
}
