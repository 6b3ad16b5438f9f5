#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interpreter.h"
#include "Syntax.h"

namespace Zerithde::detail {

/// A procedure defined by a start script. It shares ownership of that script's tree, so
/// the tree lives as long as any of its procedures does.
struct Procedure {
  std::shared_ptr<const Program> program;
  const Stmt* definition = nullptr;  // the PROC statement, inside `program`
};

using ProcedureTable = std::map<std::string, std::shared_ptr<const Procedure>>;
using Variables = std::map<std::string, Value>;

/// Runs one parsed script. An evaluator serves a single run, so the step count, the
/// time waited, the call depth and the evaluation depth always start from zero.
class Evaluator {
 public:
  /// The procedures and globals are the interpreter's; the evaluator only borrows them.
  Evaluator(Host& host, const Limits& limits, const ProcedureTable& procedures, Variables& globals);

  /// Runs `body` with fresh local variables; at the top level of a start script
  /// (`global`) assignments write the globals instead.
  Outcome run(const Block& body, const std::string& sourceName, bool global);

 private:
  enum class Flow { NORMAL, RETURN, FAIL };
  struct Frame;

  Flow execBlock(const Block& body, Frame& frame);
  Flow execStmt(const Stmt& stmt, Frame& frame);
  Flow finishStmt(const Stmt& stmt, Frame& frame, Value& value);
  bool checkRepeat(const Stmt& stmt, const Frame& frame, const Value& count);
  bool checkBareName(const Stmt& stmt, const Frame& frame);
  bool evalExpr(const Expr& expr, Frame& frame, Value& out);
  bool evalLeaf(const Expr& expr, const Frame& frame, Value& out);
  bool applyUnary(const Expr& expr, const Frame& frame, Value& value);
  bool evalBinary(const Expr& expr, Frame& frame, Value& out);
  bool combine(const Expr& expr, const Frame& frame, Value& a, const Value& b);
  bool evalArithmetic(const Expr& expr, const Frame& frame, const Value& a, const Value& b,
                      Value& out);
  bool call(const Expr& call, Frame& frame, Value& out);
  bool callBuiltin(const Expr& call, const Frame& frame, std::vector<Value>& args, Value& out);
  bool callProcedure(const Expr& call, const Frame& frame, std::vector<Value>& args, Value& out);
  std::shared_ptr<const Procedure> callable(const Expr& call, const Frame& frame,
                                            std::size_t argCount);
  bool enter(int line, const Frame& frame);
  bool step(int line, const Frame& frame);
  bool checkSize(int line, const Frame& frame, std::size_t bytes);
  bool fail(int line, const Frame& frame, const std::string& message);
  Flow failFlow(int line, const Frame& frame, const std::string& message);

  Host& mHost;
  const Limits& mLimits;
  const ProcedureTable& mProcedures;
  Variables& mGlobals;
  std::int64_t mSteps = 0;
  std::int64_t mWaited = 0;
  int mDepth = 0;   // procedure calls
  int mLevels = 0;  // statements and expressions being evaluated
  std::string mError;
};

}  // namespace Zerithde::detail
