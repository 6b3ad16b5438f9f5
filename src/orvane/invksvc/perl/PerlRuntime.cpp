#include "PerlRuntime.h"

#include <orvane/Export.h>

#include <dlfcn.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Perl's headers come last: their macros break standard headers included after them.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <XSUB.h>
#include <perl.h>

extern "C" void boot_DynaLoader(pTHX_ CV* cv);

namespace Orvane::InvkSvc::Detail {

namespace {

const PerlHost* sHost = nullptr;

// Perl wants PERL_SYS_INIT3 once before its first interpreter and PERL_SYS_TERM once
// after its last, per process. The runtime comes up with the first start; it goes
// down at exit, or, when interpreters owned by static objects outlive the exit
// handler, with the last of them. The state is trivially destructible on purpose,
// so it is still valid while such objects die.
struct RuntimeState {
  bool initialised;
  bool exiting;
  int live;
};

RuntimeState& runtime() {
  static RuntimeState state{false, false, 0};
  return state;
}

void terminateRuntimeAtExit() {
  RuntimeState& state = runtime();
  state.exiting = true;
  if (state.live == 0) PERL_SYS_TERM();
}

void acquireRuntime() {
  RuntimeState& state = runtime();
  if (!state.initialised) {
    // Perl may keep these pointers, so they live for the process.
    static int argc = 0;
    static char* argvStore[] = {nullptr};
    static char** argv = argvStore;
    static char** env = environ;
    PERL_SYS_INIT3(&argc, &argv, &env);
    state.initialised = true;
    std::atexit(terminateRuntimeAtExit);
  }
  ++state.live;
}

void releaseRuntime() {
  RuntimeState& state = runtime();
  --state.live;
  if (state.exiting && state.live == 0) PERL_SYS_TERM();
}

// The module is opened with its own symbol scope, but Perl's compiled extensions
// (POSIX, List::Util) are not linked against libperl and look its symbols up in the
// process's global scope; so libperl, once loaded, joins that scope. The extra
// reference is never dropped, like the module's own.
void exposePerlRuntime() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&perl_alloc), &info) == 0 || info.dli_fname == nullptr) return;
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "Perl error: cannot share %s with Perl's extensions: %s\n", info.dli_fname,
                 reason != nullptr ? reason : "unknown reason");
  }
}

// `exit` in Perl code would end the host process, even inside a trapped call. Every
// interpreter gets this override, so an exit raises an error that ends only the call
// that ran it. It is a plain frame without C++ objects, since croak jumps over it.
void exitOverride(pTHX_ CV* cv) {
  PERL_UNUSED_VAR(cv);
  dXSARGS;
  const IV status = items > 0 ? SvIV(ST(0)) : 0;
  Perl_croak(aTHX_ "exit(%" IVdf ") called", status);
}

// Runs inside the parse, before the script is compiled: DynaLoader lets `use` load
// modules with compiled code (POSIX, List::Util), and the exit override must exist
// before the script's code is compiled against it.
void xsInit(pTHX) {
  newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
  CV* exitSub = newXS("CORE::GLOBAL::exit", exitOverride, __FILE__);
  // The compiler only takes an override that counts as imported.
  GvIMPORTED_CV_on(CvGV(exitSub));
}

// The evalStr_impl result buffer of an interpreter: a scalar in the interpreter's own
// module-global hash, freed with the interpreter.
SV* resultBuffer(pTHX) {
  SV** slot = hv_fetchs(PL_modglobal, "Orvane::InvkSvc::PerlScript::result", TRUE);
  return *slot;
}

// Calls `name` in scalar context under G_EVAL with `arg` as the only argument.
// Returns the result value, valid until the caller's FREETMPS, or null after a
// trapped error, which has been reported on standard error. The caller has done
// ENTER and SAVETMPS.
SV* callForScalar(pTHX_ const char* name, SV* arg, const char* kind) {
  dSP;
  PUSHMARK(SP);
  if (arg != nullptr) XPUSHs(arg);
  PUTBACK;
  const I32 count = call_pv(name, G_EVAL | G_SCALAR);
  SPAGAIN;
  SV* result = nullptr;
  if (SvTRUE(ERRSV)) {
    std::fprintf(stderr, "Perl error: %s\n", SvPV_nolen(ERRSV));
    SP -= count;
  } else if (count != 1) {
    // Scalar context always yields one value, so this is a broken stack. Raising a
    // Perl error here would leave no trap around it and end the host, so it is
    // reported like a trapped error instead.
    std::fprintf(stderr, "Perl error: Expected 1 %s value but instead got %d\n", kind,
                 static_cast<int>(count));
    SP -= count;
  } else {
    result = POPs;
  }
  PUTBACK;
  return result;
}

PerlInterpreter* start(const std::string& scriptFile, std::vector<std::string>& args,
                       std::vector<char*>& argPointers, const AutoloadModules& modules,
                       const InitMethods& initMethods) {
  acquireRuntime();

  // Perl's default layer stack on this platform; the start sets it every time so
  // that an inherited value cannot change how interpreters do I/O.
  ::setenv("PERLIO", "perlio", 1);

  PerlInterpreter* my_perl = perl_alloc();
  if (my_perl == nullptr) {
    std::fprintf(stderr, "Perl error: cannot allocate an interpreter\n");
    releaseRuntime();
    return nullptr;
  }
  PERL_SET_CONTEXT(my_perl);
  perl_construct(my_perl);
  PL_exit_flags |= PERL_EXIT_DESTRUCT_END;

  // Set before the parse, so that Perl's library search path sees it.
  if (const char* zerith = std::getenv("ZERITH_DIR")) {
    ::setenv("PERL5LIB", (std::string(zerith) + "/tools/lib").c_str(), 1);
  } else {
    ::setenv("PERL5LIB_Path", "../tools/lib", 1);
  }

  if (scriptFile.empty()) {
    args = {"perl", "-e", "0"};
  } else {
    args = {"perl", scriptFile};
  }
  argPointers.clear();
  for (std::string& arg : args) argPointers.push_back(arg.data());
  argPointers.push_back(nullptr);
  // A script that fails to compile leaves a running interpreter whose subroutines are
  // undefined; Perl has said why on standard error.
  perl_parse(my_perl, xsInit, static_cast<int>(args.size()), argPointers.data(), nullptr);

  for (const auto& [name, bootstrap] : modules) {
    const std::string bootName = name + "::bootstrap";
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    PUTBACK;
    newXS(bootName.c_str(), bootstrap, "[Orvane]");
    // Trapped like every call, so a failing bootstrap cannot end the host.
    call_pv(bootName.c_str(), G_DISCARD | G_NOARGS | G_SCALAR | G_EVAL);
    FREETMPS;
    LEAVE;
  }

  for (PerlScript::InitMethod method : initMethods) method();
  return my_perl;
}

void stop(PerlInterpreter* my_perl) {
  PERL_SET_CONTEXT(my_perl);
  PL_perl_destruct_level = 2;
  perl_destruct(my_perl);
  perl_free(my_perl);
  releaseRuntime();
}

void setContext(PerlInterpreter* my_perl) { PERL_SET_CONTEXT(my_perl); }

void eval(PerlInterpreter* my_perl, const char* name, SV* arg) {
  PERL_SET_CONTEXT(my_perl);
  dSP;
  PUSHMARK(SP);
  if (arg != nullptr) XPUSHs(arg);
  PUTBACK;
  call_pv(name, G_EVAL | G_DISCARD | G_SCALAR);
}

std::string evalStr(PerlInterpreter* my_perl, const char* name, SV* arg) {
  PERL_SET_CONTEXT(my_perl);
  std::string text;
  ENTER;
  SAVETMPS;
  if (SV* result = callForScalar(aTHX_ name, arg, "string")) {
    STRLEN length = 0;
    const char* bytes = SvPV(result, length);
    text.assign(bytes, length);
  }
  FREETMPS;
  LEAVE;
  return text;
}

SV* newTestReference(PerlInterpreter* my_perl, Tests::_Test* test) {
  PERL_SET_CONTEXT(my_perl);
  SV* reference = newSV(0);
  sv_setref_pv(reference, "Orvane::Tests::PerlScript", static_cast<void*>(test));
  return reference;
}

void releaseReference(PerlInterpreter* my_perl, SV* reference) {
  PERL_SET_CONTEXT(my_perl);
  SvREFCNT_dec(reference);
}

int evalIntImpl(const char* name, SV* arg) {
  dTHX;
  int value = 0;
  ENTER;
  SAVETMPS;
  if (SV* result = callForScalar(aTHX_ name, arg, "integer"))
    value = static_cast<int>(SvIV(result));
  FREETMPS;
  LEAVE;
  return value;
}

const char* evalStrImpl(const char* name, SV* arg) {
  dTHX;
  const char* text = "";
  ENTER;
  SAVETMPS;
  if (SV* result = callForScalar(aTHX_ name, arg, "string")) {
    STRLEN length = 0;
    const char* bytes = SvPV(result, length);
    SV* buffer = resultBuffer(aTHX);
    sv_setpvn(buffer, bytes, length);
    text = SvPV_nolen(buffer);
  }
  FREETMPS;
  LEAVE;
  return text;
}

AV* convertStringList(const std::list<std::string>& strings) {
  assert(PERL_GET_THX != nullptr && "a Perl interpreter must be current");
  dTHX;
  AV* array = newAV();
  if (array == nullptr) return nullptr;
  if (!strings.empty()) av_unshift(array, static_cast<SSize_t>(strings.size()));
  SSize_t index = 0;
  for (const std::string& text : strings) {
    SV* element = newSVpvn(text.data(), text.size());
    if (av_store(array, index, element) == nullptr) {
      sv_free(element);
      av_undef(array);
      // Clearing alone would leave the array itself behind.
      SvREFCNT_dec(reinterpret_cast<SV*>(array));
      return nullptr;
    }
    ++index;
  }
  return array;
}

constexpr PerlModuleTable kTable{
    kPerlModuleVersion,
    start,
    stop,
    setContext,
    eval,
    evalStr,
    newTestReference,
    releaseReference,
    evalIntImpl,
    evalStrImpl,
    convertStringList,
    boot_Orvane__Tests__PerlScript,
    XS_Orvane__Tests__PerlScript_debug,
    XS_Orvane__Tests__PerlScript_info,
    XS_Orvane__Tests__PerlScript_warning,
    XS_Orvane__Tests__PerlScript_error,
};

}  // namespace

const PerlHost& perlHost() {
  assert(sHost != nullptr && "the module's entry point has run");
  return *sHost;
}

}  // namespace Orvane::InvkSvc::Detail

/// The module's one entry point (Detail::kPerlModuleEntry); liborvane calls it once.
extern "C" ORVANE_API const Orvane::InvkSvc::Detail::PerlModuleTable* orvane_perl_module(
    const Orvane::InvkSvc::Detail::PerlHost* host) {
  using namespace Orvane::InvkSvc::Detail;
  if (host == nullptr || host->version != kPerlModuleVersion) return nullptr;
  sHost = host;
  exposePerlRuntime();
  return &kTable;
}
