#pragma once

#include <orvane/Export.h>
#include <orvane/utils/PerlTypes.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane::Tests {
class _Test;
}

namespace Orvane::InvkSvc {

/// An embedded Perl interpreter of its own, created on first use, optionally loading
/// one script file whose subroutines are then called by name. The file's BEGIN blocks
/// and `use` statements run while it is parsed; its top-level statements never run.
///
/// Every call is trapped: a `die`, a call of an undefined subroutine and a script's
/// `exit` end only that call and never the host process (`exit` is reported like a
/// `die`). Interpreter starts set PERLIO, and PERL5LIB or PERL5LIB_Path, in the process
/// environment. Writes to %ENV from Perl code reach the process environment only from
/// the process's first interpreter, so nothing should rely on them.
///
/// The first start in a process initialises the Perl runtime, which sets SIGFPE to
/// ignored for the whole process; it stays so. The runtime is loaded into the process
/// only then: when it cannot be, one line on standard error says so, and every call
/// fails as a trapped error does, without message.
class ORVANE_API PerlScript {
 public:
  /// The signature of a native Perl subroutine, which a module's bootstrap has too.
  using BootstrapFunction = void (*)(PerlInterpreter*, CV*);
  using InitMethod = void (*)();

  /// An interpreter without script file (it parses "-e 0").
  PerlScript();
  /// An interpreter that parses `scriptFile` at its start.
  explicit PerlScript(const std::string& scriptFile);
  /// Copies the script file only: the copy starts an interpreter of its own.
  PerlScript(const PerlScript& other);
  PerlScript& operator=(const PerlScript&) = delete;
  /// Stops and frees the interpreter. Virtual, since the class has a virtual
  /// operation and may be deleted through a base pointer.
  virtual ~PerlScript();

  /// Calls the subroutine `name` (optionally package-qualified) for its side effects,
  /// with `arg` as its only argument when not null; `arg` stays the caller's. Errors
  /// are trapped and only leave $@ set in the interpreter.
  void eval(const std::string& name, SV* arg = nullptr);
  /// The subroutine's scalar result as an integer. After a trapped error prints one
  /// "Perl error: " line on standard error and returns 0.
  int evalInt(const std::string& name, SV* arg = nullptr);
  /// The subroutine's scalar result as a string, or "" after a trapped error (which
  /// prints one "Perl error: " line on standard error).
  std::string evalStr(const std::string& name, SV* arg = nullptr);
  /// Starts the interpreter if need be and makes it the current one, for callers that
  /// go on to use the Perl interface directly.
  virtual void setContext();

  /// A new reference to a scalar holding the address of `test`, blessed into
  /// "Orvane::Tests::PerlScript", so Perl code can call $obj->info("...") and the others
  /// on it. Starts this interpreter if need be and makes it current. The caller owns
  /// the reference: pass it to eval(), evalInt() or evalStr() any number of times and
  /// hand it back to releaseReference() before this object dies. `test` must outlive
  /// every Perl use of the reference.
  SV* newTestReference(Tests::_Test* test);
  /// Releases a reference made by newTestReference() on this object; null is ignored.
  void releaseReference(SV* reference);

  /// Sets the module bootstrapped into every interpreter started from now on,
  /// replacing an earlier function under the same name.
  static void addAutoloadModule(const std::string& name, BootstrapFunction bootstrap);
  /// True if an entry was removed.
  static bool removeAutoloadModule(const std::string& name);
  /// Adds the logging module "Orvane::Tests::PerlScript".
  static void registerStandardAutoloadModules();
  /// Appends `method`, also when listed already; each start calls the list in order.
  static void addInitMethod(InitMethod method);
  /// Removes the first entry equal to `method`; false if there is none.
  static bool removeInitMethod(InitMethod method);
  /// There are no standard init methods: this adds nothing.
  static void registerStandardInitMethods();

 private:
  void start();
  void stop();

  PerlInterpreter* mInterpreter = nullptr;
  std::string mScriptFile;
  // The interpreter keeps pointers into the vector handed to its parse, so the
  // strings and the pointer array live as long as the interpreter does.
  std::vector<std::string> mArgs;
  std::vector<char*> mArgPointers;

  // The registries are read only when an interpreter starts.
  static std::unordered_map<std::string, BootstrapFunction> sModules;
  static std::vector<InitMethod> sInitMethods;
};

}  // namespace Orvane::InvkSvc

// Plain C names, so that code outside C++ (and a debugger) finds them unmangled.
extern "C" {

/// The integer result of the subroutine `name` called on the current interpreter,
/// which the caller has made current (PerlScript::setContext); never starts one.
ORVANE_API int evalInt_impl(const char* name, SV* arg);
/// The string result of the subroutine `name` on the current interpreter, "" after a
/// trapped error. The text lives in a buffer kept inside that interpreter: it stays
/// readable until the next evalStr_impl() on the same interpreter or the interpreter's
/// end, whichever comes first.
ORVANE_API const char* evalStr_impl(const char* name, SV* arg);

}  // extern "C"
