#include "PerlRuntime.h"

#include <orvane/Export.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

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

namespace Orvane::Modules {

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

// This process's id, kept current in a child by a fork handler, so that every call into
// Perl can tell a forked child from the host without a system call of its own (two
// getpid calls cost more than a small Perl call).
pid_t sProcessId = 0;

void refreshProcessId() { sProcessId = ::getpid(); }

pid_t processId() {
  static const bool sWatched = [] {
    refreshProcessId();
    return ::pthread_atfork(nullptr, nullptr, &refreshProcessId) == 0;
  }();
  return sWatched ? sProcessId : ::getpid();
}

// What the module keeps for each interpreter, in Perl's own per-interpreter storage
// for extensions (an array slot of the interpreter, so every call finds it without a
// lookup). Perl allocates it zeroed inside the interpreter and frees it with it.
struct my_cxt_t {
  // The interpreter this belongs to: a thread's copy of an interpreter starts out
  // pointing at its parent's state and takes a copy of its own on first use.
  PerlInterpreter* owner;
  // The process that made the interpreter's current call into Perl. Perl code that
  // forks runs on in a child with another pid, which must never come back into the
  // host: the host would go on twice.
  IV callerPid;
  // The evalStr_impl result buffer, made on first use in the interpreter's
  // module-global hash, which owns it and frees it with the interpreter.
  SV* result;
};

START_MY_CXT

// Sets up the interpreter's state; called once, right after its construction, before
// any of its code can run (BEGIN blocks run during the parse and may fork as well).
void initialiseState(pTHX) {
  MY_CXT_INIT;
  MY_CXT.owner = aTHX;
  MY_CXT.callerPid = static_cast<IV>(processId());
  MY_CXT.result = nullptr;
}

// A thread's copy of the interpreter gets a state of its own on its first use, copied
// from its parent's, which lives at least as long (Perl does not free an interpreter
// while threads of it run). Its result buffer is the copy in its own module-global hash.
[[gnu::noinline]] my_cxt_t* adoptState(pTHX) {
  MY_CXT_CLONE;
  MY_CXT.owner = aTHX;
  MY_CXT.result = nullptr;
  return my_cxtp;
}

my_cxt_t& state(pTHX) {
  dMY_CXT;
  if (my_cxtp->owner != aTHX) return *adoptState(aTHX);
  return *my_cxtp;
}

bool inForkedChild(pTHX) { return state(aTHX).callerPid != static_cast<IV>(processId()); }

// Ends a child that Perl code forked: Perl's own handles are written out, the host's
// are not (they hold the parent's output), and no exit handler of the host runs.
[[noreturn]] void endForkedChild(pTHX_ int status) {
  PerlIO_flush(nullptr);
  ::_exit(status);
}

// A call into Perl in progress: the interpreter's state and the caller it had before.
struct CallMark {
  my_cxt_t* state;
  IV previous;
};

// Marks the start of a call into Perl by the current process; returns what to restore.
// The state lives as long as the interpreter, so the mark keeps it for the call's end.
CallMark enterCall(pTHX) {
  my_cxt_t& current = state(aTHX);
  const CallMark mark{&current, current.callerPid};
  current.callerPid = static_cast<IV>(processId());
  return mark;
}

// After the call returned: a forked child ends here, with 255 after an error, as a
// Perl script that dies does, and 0 otherwise; the host restores the caller.
void leaveCall(pTHX_ const CallMark& mark) {
  if (mark.state->callerPid != static_cast<IV>(processId()))
    endForkedChild(aTHX_ SvTRUE(ERRSV) ? 255 : 0);
  mark.state->callerPid = mark.previous;
}

// `exit` in Perl code would end the host process, even inside a trapped call. Every
// interpreter gets this override, so an exit raises an error that ends only the call
// that ran it. In a child that the Perl code forked, exit ends the child, as in Perl.
// It is a plain frame without C++ objects, since croak jumps over it.
void exitOverride(pTHX_ CV* cv) {
  PERL_UNUSED_VAR(cv);
  dXSARGS;
  const IV status = items > 0 ? SvIV(ST(0)) : 0;
  if (inForkedChild(aTHX)) endForkedChild(aTHX_ static_cast<int>(status & 0xff));
  Perl_croak(aTHX_ "exit(%" IVdf ") called", status);
}

// `CORE::exit` is not overridable: it compiles to the exit op itself, which this
// replaces with the same error. The op table is the process's, shared by every
// interpreter, and only the ops compiled after the change use it, so it is set before
// the first script is compiled. Like the override, a plain frame: croak jumps over it.
OP* exitOp(pTHX) {
  dSP;
  IV status = 0;
  if ((PL_op->op_private & OPpARG4_MASK) >= 1) {
    SV* given = POPs;
    if (given != nullptr) status = SvIV(given);
  }
  PUTBACK;
  if (inForkedChild(aTHX)) endForkedChild(aTHX_ static_cast<int>(status & 0xff));
  Perl_croak(aTHX_ "exit(%" IVdf ") called", status);
  return nullptr;
}

// Runs inside the parse, before the script is compiled: DynaLoader lets `use` load
// modules with compiled code (POSIX, List::Util), and the exit override must exist
// before the script's code is compiled against it.
void xsInit(pTHX) {
  PL_ppaddr[OP_EXIT] = exitOp;
  newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
  CV* exitSub = newXS("CORE::GLOBAL::exit", exitOverride, __FILE__);
  // The compiler only takes an override that counts as imported.
  GvIMPORTED_CV_on(CvGV(exitSub));
}

// The evalStr_impl result buffer of an interpreter: a scalar in the interpreter's own
// module-global hash, freed with the interpreter.
SV* resultBuffer(pTHX) {
  my_cxt_t& current = state(aTHX);
  if (current.result == nullptr) {
    SV** slot = hv_fetchs(PL_modglobal, "Orvane::InvkSvc::PerlScript::result", TRUE);
    current.result = *slot;
  }
  return current.result;
}

// Calls `name` in scalar context under G_EVAL with `arg` as the only argument.
// Returns the result value, valid until the caller's FREETMPS, or null after a
// trapped error, which has been reported on standard error. The caller has done
// ENTER and SAVETMPS.
SV* callForScalar(pTHX_ const char* name, SV* arg, const char* kind) {
  dSP;
  const CallMark previousCaller = enterCall(aTHX);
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
  leaveCall(aTHX_ previousCaller);
  return result;
}

PerlInterpreter* start(const std::string& scriptFile, std::vector<std::string>& args,
                       std::vector<char*>& argPointers, const AutoloadModules& modules,
                       const InitMethods& initMethods) {
  acquireRuntime();

  // The value the framework has always set at each start. Perl on this platform has no
  // such layer and keeps its default one, silently unless warnings are on.
  ::setenv("PERLIO", "win32", 1);

  PerlInterpreter* my_perl = perl_alloc();
  if (my_perl == nullptr) {
    std::fprintf(stderr, "Perl error: cannot allocate an interpreter\n");
    releaseRuntime();
    return nullptr;
  }
  PERL_SET_CONTEXT(my_perl);
  perl_construct(my_perl);
  PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
  initialiseState(aTHX);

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
  if (inForkedChild(aTHX)) endForkedChild(aTHX_ 0);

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
    if (inForkedChild(aTHX)) endForkedChild(aTHX_ 0);
    FREETMPS;
    LEAVE;
  }

  for (PerlInitMethod method : initMethods) method();
  return my_perl;
}

void stop(PerlInterpreter* my_perl) {
  PERL_SET_CONTEXT(my_perl);
  PL_perl_destruct_level = 2;
  perl_destruct(my_perl);
  perl_free(my_perl);
  releaseRuntime();
}

// Repeated calls on one interpreter are the common case, and reading the current
// interpreter costs less than setting it.
void setContext(PerlInterpreter* my_perl) {
  if (PERL_GET_CONTEXT != my_perl) PERL_SET_CONTEXT(my_perl);
}

void eval(PerlInterpreter* my_perl, const char* name, SV* arg) {
  PERL_SET_CONTEXT(my_perl);
  dSP;
  const CallMark previousCaller = enterCall(aTHX);
  PUSHMARK(SP);
  if (arg != nullptr) XPUSHs(arg);
  PUTBACK;
  call_pv(name, G_EVAL | G_DISCARD | G_SCALAR);
  leaveCall(aTHX_ previousCaller);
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

// Marks the scalars that newTestReference made: they carry an extension magic with this
// table, which has no callbacks and only its address matters. The magic also keeps the
// address, so a value changed from Perl is noticed.
const MGVTBL sTestMarker{};

SV* newTestReference(PerlInterpreter* my_perl, Tests::_Test* test) {
  PERL_SET_CONTEXT(my_perl);
  SV* reference = newSV(0);
  sv_setref_pv(reference, "Orvane::Tests::PerlScript", static_cast<void*>(test));
  if (SvROK(reference))
    sv_magicext(SvRV(reference), nullptr, PERL_MAGIC_ext, &sTestMarker,
                reinterpret_cast<const char*>(test), 0);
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

void attach(const PerlHost* host) {
  sHost = host;
  exposePerlRuntime();
}

constexpr PerlModuleTable kTable{
    kPerlModuleVersion,
    attach,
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

Tests::_Test* referredTest(PerlInterpreter* my_perl, SV* referent) {
  if (SvTYPE(referent) < SVt_PVMG) return nullptr;
  if (const MAGIC* marker = mg_findext(referent, PERL_MAGIC_ext, &sTestMarker)) {
    if (!SvIOK(referent) || SvIVX(referent) != PTR2IV(marker->mg_ptr)) return nullptr;
    return reinterpret_cast<Tests::_Test*>(marker->mg_ptr);
  }
  // A reference that the embedding code blessed itself is trusted to hold a live test's
  // address, which is the logging module's contract; only 0 (or no number) is refused.
  const IV address = SvIV(referent);
  return address == 0 ? nullptr : INT2PTR(Tests::_Test*, address);
}

const PerlHost& perlHost() {
  assert(sHost != nullptr && "liborvane has attached itself");
  return *sHost;
}

}  // namespace Orvane::Modules

/// The module's entry (Modules::kModuleEntry); liborvane calls it once.
extern "C" ORVANE_API const void* orvane_module_entry(unsigned hostVersion) {
  using namespace Orvane::Modules;
  return hostVersion == kPerlModuleVersion ? &kTable : nullptr;
}
