#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Zerithde {

/// What a script may ask of the program that runs it. The interpreter itself never
/// sleeps or exits, so tests and the fuzzer can run any script safely.
class Host {
 public:
  virtual ~Host() = default;
  /// Called by the wait statement with a bounded, non-negative number of milliseconds.
  virtual void pause(std::int64_t milliseconds) = 0;
  /// Called by the die statement. The simulator ends the process here; a host that
  /// returns makes the statement fail with an error instead.
  virtual void die() = 0;
  /// Called by send(text): passes a raw request to the application. False when it
  /// could not be sent.
  virtual bool send(const std::string& text) = 0;
  /// Called by replies(): the application's answers to this program's own messages
  /// since the last call, one "CATEGORY TEXT" line each.
  virtual std::string takeReplies() = 0;
};

/// Bounds that keep every script finite in time, memory and stack depth. Evaluation's
/// stack is bounded by maxDepth, the statements and expressions open at once, in a
/// parsed tree and across the procedure calls of a run; parsing's by maxNesting. With
/// the defaults both fit in a 1 MiB stack in the debug, sanitizer and release builds.
struct Limits {
  std::int64_t maxSteps = 1000000;       ///< statements and expression nodes per run
  int maxCallDepth = 64;                 ///< nested procedure calls
  int maxNesting = 64;                   ///< nested blocks, parentheses and operators
  int maxDepth = 512;                    ///< statements and expressions open at once
  std::size_t maxValueBytes = 65536;     ///< length of any one string value
  std::size_t maxSourceBytes = 1 << 20;  ///< length of a script's source text
  std::int64_t maxWaitMs = 10000;        ///< one wait statement
  std::int64_t maxTotalWaitMs = 30000;   ///< all waits of one run together
};

/// The outcome of one script: its result text, or the error text when `ok` is false.
struct Outcome {
  bool ok = true;
  std::string text;
};

/// A script value: an integer or a string. Integers print in decimal.
struct Value {
  bool isNumber = false;
  std::int64_t number = 0;
  std::string text;

  static Value ofNumber(std::int64_t n) {
    Value v;
    v.isNumber = true;
    v.number = n;
    return v;
  }
  static Value ofText(std::string t) {
    Value v;
    v.text = std::move(t);
    return v;
  }
  std::string toText() const { return isNumber ? std::to_string(number) : text; }
  bool truthy() const { return isNumber ? number != 0 : !text.empty(); }
};

namespace detail {
struct Program;
struct Procedure;
}  // namespace detail

/// The simulator's script language (described in docs/tov.md): statements ending in
/// ";", string and integer values, variables, procedures, if/while/repeat, the
/// statements return, error, wait and die, and built-ins that reach the host. Scripts are parsed
/// whole before anything runs, so a syntax error never leaves a half-run script behind.
class Interpreter {
 public:
  explicit Interpreter(Host& host, Limits limits = Limits());
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;
  ~Interpreter();

  /// Loads a start script: defines its procedures and runs its top-level statements,
  /// whose variables become globals visible to every later script. `sourceName`
  /// prefixes the line numbers of errors raised inside its procedures.
  Outcome load(const std::string& source, const std::string& sourceName);
  /// Reads and loads the start script at `path`.
  Outcome loadFile(const std::string& path);
  /// Runs one script with fresh local variables; its result is the text of the
  /// return statement that ended it, or empty.
  Outcome run(const std::string& source);

  bool hasProcedure(const std::string& name) const;
  /// The parsed start script that defined `procedure`, or an expired pointer for an
  /// unknown name. A start script's tree is released once none of its procedures is
  /// defined any more and none of them is running, so tests can watch it go.
  std::weak_ptr<const detail::Program> definingScript(const std::string& procedure) const;

 private:
  Outcome parse(const std::string& source, const std::string& sourceName, bool isStart,
                std::shared_ptr<const detail::Program>& out) const;

  Host& mHost;
  Limits mLimits;
  // The most recently run scripts by their text; cleared whole when it is full.
  static constexpr std::size_t kParsedScripts = 64;
  std::map<std::string, std::shared_ptr<const detail::Program>> mParsed;
  // Between loads the only owners of start-script trees, through their procedures.
  std::map<std::string, std::shared_ptr<const detail::Procedure>> mProcedures;
  std::map<std::string, Value> mGlobals;
};

}  // namespace Zerithde
