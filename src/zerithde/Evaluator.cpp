/*
 * Runs a parsed script by walking its tree. run opens a frame and hands the body to execBlock,
 * which goes through execStmt and evalExpr; a procedure call leads from there back into execBlock
 * with a frame of its own. Failure travels up as false, null or Flow::FAIL, with the message left
 * in mError. The counters for open levels, open calls, steps and waited time are shared by all
 * frames, and run resets none of them, so steps and waiting add up over several runs of one
 * Evaluator.
 */
#include "Evaluator.h"

#include <cctype>
#include <climits>

#include "Lexer.h"

namespace Zerithde::detail {

// What one running body owns: the start script's code has one frame, and each procedure call gets
// another. `result` has a meaning only after Flow::RETURN.
struct Evaluator::Frame {
  Variables locals;
  Value result;
  std::string sourceName;  // names the start script in errors raised inside its code
  bool global = false;     // the start script's top level writes globals
};

namespace {

// Numbers count as 0 bytes since only text can outgrow maxValueBytes.
std::size_t textBytes(const Value& value) { return value.isNumber ? 0 : value.text.size(); }

// One level of the evaluation, open while it lives.
class Level {
 public:
  // Counts the new level and keeps a reference to the counter, so that the destructor takes it
  // back on every way out, early failures included.
  explicit Level(int& levels) : mLevels(++levels) {}
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() { --mLevels; }

 private:
  int& mLevels;
};

}  // namespace

Evaluator::Evaluator(Host& host, const Limits& limits, const ProcedureTable& procedures,
                     Variables& globals)
    : mHost(host), mLimits(limits), mProcedures(procedures), mGlobals(globals) {}

// Gives the returned value as text, or empty text when the body ends without a return. With
// `global` set, assignments at this level go to mGlobals; procedures called from it still write
// their own locals.
Outcome Evaluator::run(const Block& body, const std::string& sourceName, bool global) {
  Frame frame;
  frame.sourceName = sourceName;
  frame.global = global;
  switch (execBlock(body, frame)) {
    case Flow::FAIL:
      return {false, mError};
    case Flow::RETURN:
      return {true, frame.result.toText()};
    case Flow::NORMAL:
      break;
  }
  return {true, std::string()};
}

Evaluator::Flow Evaluator::execBlock(const Block& body, Frame& frame) {
  for (const auto& stmt : body) {
    const Flow flow = execStmt(*stmt, frame);
    // RETURN and FAIL both stop the block, so a return inside nested loops unwinds through each of
    // them up to callProcedure or run.
    if (flow != Flow::NORMAL) return flow;
  }
  return Flow::NORMAL;
}

// The functions that recurse (execBlock, execStmt, evalExpr, evalBinary, call and
// callProcedure) keep their frames small: every level of a script costs stack in each of
// them, and an unoptimised or sanitizer build gives each local and temporary a slot of
// its own. What they would need only at one level, messages above all, is left to the
// helpers that do not recurse.

Evaluator::Flow Evaluator::execStmt(const Stmt& s, Frame& frame) {
  // The level is opened before enter looks at the counter, so the statement itself is included in
  // the count.
  const Level level(mLevels);
  if (!enter(s.line, frame) || !step(s.line, frame)) return Flow::FAIL;
  // Every statement but a bare expression starts by evaluating its expression.
  Value value;
  if (s.expr && s.kind != Stmt::EXPR && !evalExpr(*s.expr, frame, value)) return Flow::FAIL;
  switch (s.kind) {
    case Stmt::IF:
      // The condition picks the block, and its flow is passed on unchanged, so a return inside an
      // if leaves the surrounding body too.
      return execBlock(value.truthy() ? s.body : s.elseBody, frame);
    case Stmt::WHILE:
      while (value.truthy()) {
        const Flow flow = execBlock(s.body, frame);
        if (flow != Flow::NORMAL) return flow;
        // The condition is evaluated afresh after each turn, into the same `value` that the loop
        // tests.
        if (!step(s.line, frame) || !evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      }
      return Flow::NORMAL;
    case Stmt::REPEAT:
      if (!checkRepeat(s, frame, value)) return Flow::FAIL;
      // The count was evaluated once, so the body cannot change the number of turns by assigning
      // to a variable used in it.
      for (std::int64_t i = 0; i < value.number; ++i) {
        const Flow flow = execBlock(s.body, frame);
        if (flow != Flow::NORMAL) return flow;
        // An empty body would otherwise use no steps, and a repeat with a huge count would escape
        // maxSteps.
        if (!step(s.line, frame)) return Flow::FAIL;
      }
      return Flow::NORMAL;
    case Stmt::EXPR:
      // This runs before the evaluation, which would report the same name as an unknown variable
      // instead of an unknown command.
      if (!checkBareName(s, frame)) return Flow::FAIL;
      return evalExpr(*s.expr, frame, value) ? Flow::NORMAL : Flow::FAIL;
    default:
      return finishStmt(s, frame, value);
  }
}

// Completes the statements that run no block of their own, with their expression already evaluated
// in `value`. It does not recurse, so its messages and temporaries cost no stack per script level.
Evaluator::Flow Evaluator::finishStmt(const Stmt& s, Frame& frame, Value& value) {
  switch (s.kind) {
    // A procedure that assigns to the name of a global makes a local of its own; the global keeps
    // its value.
    case Stmt::SET:
      (frame.global ? mGlobals : frame.locals)[s.name] = std::move(value);
      return Flow::NORMAL;
    case Stmt::RETURN:
      frame.result = std::move(value);
      return Flow::RETURN;
    case Stmt::ERROR:
      // The script's own error text stands as it is, without a line.
      mError = value.toText();
      return Flow::FAIL;
    case Stmt::WAIT:
      if (!value.isNumber || value.number < 0)
        return failFlow(s.line, frame, "wait needs a number of milliseconds");
      // The limit on a single wait is tested first, so a huge number never reaches the addition.
      // With a total limit of 10000 and 8000 already waited, a wait of 3000 is refused before any
      // pause, and mWaited stays at 8000.
      if (value.number > mLimits.maxWaitMs || mWaited + value.number > mLimits.maxTotalWaitMs)
        return failFlow(s.line, frame, "wait longer than allowed");
      mWaited += value.number;
      mHost.pause(value.number);
      return Flow::NORMAL;
    case Stmt::DIE:
      // If the host returns from die, the script ends here with an error.
      mHost.die();
      return failFlow(s.line, frame, "die is disabled here");
    default:  // PROC: defined when the start script was loaded
      return Flow::NORMAL;
  }
}

// Zero is accepted and runs the body no times; text is refused even if it consists of digits.
bool Evaluator::checkRepeat(const Stmt& s, const Frame& frame, const Value& count) {
  if (!count.isNumber || count.number < 0)
    return fail(s.line, frame, "repeat needs a non-negative number");
  return true;
}

// A statement that is a bare name only reads a variable; an unknown one is most likely
// a command of another language.
bool Evaluator::checkBareName(const Stmt& s, const Frame& frame) {
  if (s.expr->kind == Expr::VARIABLE && !frame.locals.count(s.expr->text) &&
      !mGlobals.count(s.expr->text))
    return fail(s.line, frame, "unknown command '" + s.expr->text + "'");
  return true;
}

// Evaluates `e` into `out`, which also serves as the working value for the first operand, to save
// a local per level. After false, `out` may hold a partial result and must not be used. Each node
// costs one step and one open level.
bool Evaluator::evalExpr(const Expr& e, Frame& frame, Value& out) {
  const Level level(mLevels);
  if (!enter(e.line, frame) || !step(e.line, frame)) return false;
  switch (e.kind) {
    case Expr::CALL:
      return call(e, frame, out);
    case Expr::UNARY:
      return evalExpr(*e.args[0], frame, out) && applyUnary(e, frame, out);
    case Expr::AND:
    case Expr::OR:
      if (!evalExpr(*e.args[0], frame, out)) return false;
      // The right side is evaluated only if the left has not decided the result: a true left side
      // skips it for OR, a false one for AND. The outcome is then reduced to 1 or 0, so the
      // operand's own value is not kept.
      if (out.truthy() != (e.kind == Expr::OR) && !evalExpr(*e.args[1], frame, out)) return false;
      out = Value::ofNumber(out.truthy() ? 1 : 0);
      return true;
    case Expr::BINARY:
      return evalBinary(e, frame, out);
    default:
      return evalLeaf(e, frame, out);
  }
}

bool Evaluator::evalLeaf(const Expr& e, const Frame& frame, Value& out) {
  switch (e.kind) {
    case Expr::NUMBER:
      out = Value::ofNumber(e.number);
      return true;
    case Expr::STRING:
      out = Value::ofText(e.text);
      return true;
    default: {  // VARIABLE
      // Locals come first, so a parameter or local hides a global of the same name.
      auto local = frame.locals.find(e.text);
      if (local != frame.locals.end()) {
        out = local->second;
        return true;
      }
      auto global = mGlobals.find(e.text);
      if (global != mGlobals.end()) {
        out = global->second;
        return true;
      }
      return fail(e.line, frame, "unknown variable '" + e.text + "'");
    }
  }
}

bool Evaluator::applyUnary(const Expr& e, const Frame& frame, Value& v) {
  // Any operator other than "!" is taken as the minus sign.
  if (e.text == "!") {
    v = Value::ofNumber(v.truthy() ? 0 : 1);
    return true;
  }
  if (!v.isNumber) return fail(e.line, frame, "'-' needs a number");
  // The smallest number has no positive counterpart: negating -9223372036854775808 would need one
  // more than the largest 64-bit value.
  if (v.number == INT64_MIN) return fail(e.line, frame, "number overflow");
  v = Value::ofNumber(-v.number);
  return true;
}

bool Evaluator::evalBinary(const Expr& e, Frame& frame, Value& out) {
  Value right;
  // The left operand is evaluated first and in full, so side effects such as send happen in
  // written order; if it fails, the right one is not touched.
  if (!evalExpr(*e.args[0], frame, out) || !evalExpr(*e.args[1], frame, right)) return false;
  return combine(e, frame, out, right);
}

// Replaces `a` by `a op b`.
bool Evaluator::combine(const Expr& e, const Frame& frame, Value& a, const Value& b) {
  const std::string& op = e.text;
  // One text operand is enough to make "+" join: 1 + "2" gives "12", while 1 + 2 falls through to
  // the arithmetic below.
  if (op == "+" && !(a.isNumber && b.isNumber)) {
    const std::string left = a.toText();
    const std::string right = b.toText();
    // The size is checked before the joined string is built, so an oversized one is never
    // allocated.
    if (!checkSize(e.line, frame, left.size() + right.size())) return false;
    a = Value::ofText(left + right);
    return true;
  }
  if (op == "==" || op == "!=") {
    // A number and a text are compared by their text, so 1 == "1" holds but 1 == "01" does not.
    const bool equal = (a.isNumber && b.isNumber) ? a.number == b.number : a.toText() == b.toText();
    // For "!=" the inner test is false, which inverts the answer: equal operands give 0.
    a = Value::ofNumber(equal == (op == "==") ? 1 : 0);
    return true;
  }
  if (op == "<" || op == "<=" || op == ">" || op == ">=") {
    // Negative, zero or positive as `a` sorts before, with or after `b`. Texts are ordered byte by
    // byte, so "10" comes before "9" although 10 is greater than 9.
    int order = 0;
    if (a.isNumber && b.isNumber)
      order = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    else if (!a.isNumber && !b.isNumber)
      order = a.text.compare(b.text) < 0 ? -1 : a.text.compare(b.text) > 0 ? 1 : 0;
    else
      return fail(e.line, frame, "cannot compare a number with a string");
    const bool r = op == "<"    ? order < 0
                   : op == "<=" ? order <= 0
                   : op == ">"  ? order > 0
                                : order >= 0;
    a = Value::ofNumber(r ? 1 : 0);
    return true;
  }
  Value result;
  if (!evalArithmetic(e, frame, a, b, result)) return false;
  a = std::move(result);
  return true;
}

// Computes in 64 bits and refuses a result that does not fit, instead of wrapping. `out` is
// written only on success.
bool Evaluator::evalArithmetic(const Expr& e, const Frame& frame, const Value& a, const Value& b,
                               Value& out) {
  const std::string& op = e.text;
  if (!a.isNumber || !b.isNumber) return fail(e.line, frame, "'" + op + "' needs numbers");
  std::int64_t r = 0;
  bool overflow = false;
  if (op == "+") {
    overflow = __builtin_add_overflow(a.number, b.number, &r);
  } else if (op == "-") {
    overflow = __builtin_sub_overflow(a.number, b.number, &r);
  } else if (op == "*") {
    overflow = __builtin_mul_overflow(a.number, b.number, &r);
  } else {
    if (b.number == 0) return fail(e.line, frame, "division by zero");
    // This one quotient, 9223372036854775808, does not fit, and the processor may trap on it. The
    // remainder is refused as well, since C++ leaves it undefined for the same operands.
    overflow = a.number == INT64_MIN && b.number == -1;
    // Division rounds toward zero and the remainder takes the sign of the left side: -7 / 2 is -3
    // and -7 % 2 is -1.
    if (!overflow) r = op == "/" ? a.number / b.number : a.number % b.number;
  }
  if (overflow) return fail(e.line, frame, "number overflow");
  out = Value::ofNumber(r);
  return true;
}

bool Evaluator::call(const Expr& call, Frame& frame, Value& out) {
  std::vector<Value> args;
  args.reserve(call.args.size());
  // Arguments are evaluated from left to right before the name is looked up, so their side effects
  // happen even if the procedure turns out to be unknown or takes another number of them.
  for (const auto& arg : call.args) {
    args.emplace_back();
    if (!evalExpr(*arg, frame, args.back())) return false;
  }
  // Built-in names win, so a procedure with the same name cannot be reached by a call.
  if (isBuiltin(call.text)) return callBuiltin(call, frame, args, out);
  return callProcedure(call, frame, args, out);
}

bool Evaluator::callBuiltin(const Expr& call, const Frame& frame, std::vector<Value>& args,
                            Value& out) {
  const std::string& name = call.text;
  if (name == "replies") {
    if (!args.empty()) return fail(call.line, frame, "replies takes no arguments");
    out = Value::ofText(mHost.takeReplies());
    // The host decides how much it hands over, so the size can only be checked once the text is
    // here.
    return checkSize(call.line, frame, textBytes(out));
  }
  if (args.size() != 1) return fail(call.line, frame, name + " takes 1 argument");
  Value& arg = args[0];
  if (name == "send") {
    if (!mHost.send(arg.toText())) return fail(call.line, frame, "couldn't send");
    out = Value();
  } else if (name == "len") {
    // The length is in bytes of the text form: 120 has length 3, and a UTF-8 character outside
    // ASCII counts more than once.
    out = Value::ofNumber(static_cast<std::int64_t>(arg.toText().size()));
  } else if (name == "str") {
    out = Value::ofText(arg.toText());
  } else if (arg.isNumber) {  // num
    out = std::move(arg);
  } else {
    const std::string& t = arg.text;
    const bool negative = !t.empty() && t[0] == '-';
    // Empty text and a lone "-" have no digits. A leading "+" or a space is refused by the digit
    // test in the loop.
    if (t.size() == (negative ? 1u : 0u))
      return fail(call.line, frame, "not a number: \"" + t + "\"");
    std::int64_t n = 0;
    for (std::size_t i = negative ? 1 : 0; i < t.size(); ++i) {
      // The cast is needed because isdigit is undefined for negative char values, which bytes
      // above 127 can be.
      if (!std::isdigit(static_cast<unsigned char>(t[i])))
        return fail(call.line, frame, "not a number: \"" + t + "\"");
      if (!appendDigit(n, t[i])) return fail(call.line, frame, "number overflow");
    }
    // The digits were gathered without the sign, which is applied last: "-42" gathers 42 and gives
    // -42.
    out = Value::ofNumber(negative ? -n : n);
  }
  return true;
}

bool Evaluator::callProcedure(const Expr& call, const Frame& frame, std::vector<Value>& args,
                              Value& out) {
  // A host callback may load a start script while this call runs; holding the procedure
  // keeps its tree alive until the call returns.
  const std::shared_ptr<const Procedure> proc = callable(call, frame, args.size());
  if (!proc) return false;
  const Stmt& def = *proc->definition;
  // The callee's frame lives on the heap, as every call level would carry it otherwise.
  const auto inner = std::make_unique<Frame>();
  // Errors inside the body name the script that defined the procedure; those about the call itself
  // use the caller's frame.
  inner->sourceName = proc->program->sourceName;
  // callable has matched the counts, so params[i] exists for every argument. Parameters are
  // ordinary locals that the body may reassign.
  for (std::size_t i = 0; i < args.size(); ++i) inner->locals[def.params[i]] = std::move(args[i]);
  ++mDepth;
  const Flow flow = execBlock(def.body, *inner);
  --mDepth;
  if (flow == Flow::FAIL) return false;
  // A body that ends without a return gives a default Value, so `out` never keeps an earlier
  // result.
  out = flow == Flow::RETURN ? std::move(inner->result) : Value();
  return checkSize(call.line, frame, textBytes(out));
}

// The procedure that `call` reaches with `argCount` arguments, or null after failing.
std::shared_ptr<const Procedure> Evaluator::callable(const Expr& call, const Frame& frame,
                                                     std::size_t argCount) {
  const std::string& name = call.text;
  auto found = mProcedures.find(name);
  if (found == mProcedures.end()) {
    fail(call.line, frame, "unknown procedure '" + name + "'");
    return nullptr;
  }
  const std::size_t params = found->second->definition->params.size();
  if (argCount != params) {
    fail(call.line, frame,
         name + " takes " + std::to_string(params) + " argument" + (params == 1 ? "" : "s"));
    return nullptr;
  }
  // mDepth counts the calls already open, without this one: with a limit of 2, a third nested call
  // is refused.
  if (mDepth >= mLimits.maxCallDepth) {
    fail(call.line, frame,
         "procedure calls nested deeper than " + std::to_string(mLimits.maxCallDepth));
    return nullptr;
  }
  return found->second;
}

// A parsed tree is never deeper than the limit, but procedure calls stack trees on
// each other; counting every statement and expression that is open bounds them all.
bool Evaluator::enter(int line, const Frame& frame) {
  // Exactly maxDepth open levels are allowed. The caller's Level is already counted, so with a
  // limit of 3 the fourth nested node fails.
  if (mLevels > mLimits.maxDepth)
    return fail(
        line, frame,
        "expressions and statements nested deeper than " + std::to_string(mLimits.maxDepth));
  return true;
}

// Charged for each statement, expression and loop turn, so it bounds the work of a script whatever
// its shape. The script fails on the first step beyond maxSteps.
bool Evaluator::step(int line, const Frame& frame) {
  if (++mSteps > mLimits.maxSteps)
    return fail(line, frame,
                "script ran too long (more than " + std::to_string(mLimits.maxSteps) + " steps)");
  return true;
}

// A text of exactly maxValueBytes still passes.
bool Evaluator::checkSize(int line, const Frame& frame, std::size_t bytes) {
  if (bytes > mLimits.maxValueBytes)
    return fail(line, frame,
                "string longer than " + std::to_string(mLimits.maxValueBytes) + " bytes");
  return true;
}

// Records the message with its script and line, and returns false so that a caller can fail in a
// single return statement.
bool Evaluator::fail(int line, const Frame& frame, const std::string& message) {
  mError = lineMessage(frame.sourceName, line, message);
  return false;
}

// The same for functions that answer with a Flow.
Evaluator::Flow Evaluator::failFlow(int line, const Frame& frame, const std::string& message) {
  fail(line, frame, message);
  return Flow::FAIL;
}

}  // namespace Zerithde::detail
