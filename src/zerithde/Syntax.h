#pragma once

// The syntax tree of the script language, built by the parser and walked by the
// evaluator. A tree never changes once parsed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zerithde::detail {

struct Expr {
  enum Kind { NUMBER, STRING, VARIABLE, CALL, UNARY, BINARY, AND, OR };
  Kind kind = NUMBER;
  int line = 0;
  int depth = 1;  // levels of the tree from this node down, the node included
  std::int64_t number = 0;
  std::string text;  // string literal, variable or procedure name, operator
  std::vector<std::unique_ptr<Expr>> args;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct Stmt {
  enum Kind { SET, RETURN, ERROR, WAIT, DIE, IF, WHILE, REPEAT, EXPR, PROC };
  Kind kind = EXPR;
  int line = 0;
  int depth = 1;     // levels from this statement down, through its blocks and expression
  std::string name;  // variable or procedure name
  std::vector<std::string> params;
  std::unique_ptr<Expr> expr;
  Block body;
  Block elseBody;
};

/// One parsed script. `sourceName` is empty except for start scripts.
struct Program {
  std::string sourceName;
  Block body;
};

/// The names that calls reach without a procedure definition.
inline bool isBuiltin(const std::string& name) {
  return name == "len" || name == "num" || name == "str" || name == "send" || name == "replies";
}

/// Formats an error of a script, "line N: message", prefixed by the start script's name
/// when it has one.
inline std::string lineMessage(const std::string& sourceName, int line,
                               const std::string& message) {
  std::string text = sourceName.empty() ? std::string() : sourceName + " ";
  return text + "line " + std::to_string(line) + ": " + message;
}

}  // namespace Zerithde::detail
