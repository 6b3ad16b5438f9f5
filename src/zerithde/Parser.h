#pragma once

#include <memory>
#include <string>

#include "Interpreter.h"
#include "Lexer.h"
#include "Syntax.h"

namespace Zerithde::detail {

/// Builds the syntax tree of one whole source text. Nesting, operator chains and the
/// depth of the tree are bounded by the limits, so neither parsing, evaluating nor
/// destroying a tree can exhaust the stack.
class Parser {
 public:
  /// Procedure definitions are allowed only when `isStart`. The source is borrowed for
  /// the parser's lifetime.
  Parser(const std::string& source, const Limits& limits, bool isStart);

  /// Parses the whole source into `out`. False at the first fault, with error() naming
  /// its line.
  bool parse(Block& out);
  const std::string& error() const { return mError; }

 private:
  bool statement(std::unique_ptr<Stmt>& out, bool topLevel);
  bool statementOfKind(Stmt& s, bool topLevel);
  bool procedure(Stmt& s, bool topLevel);
  bool ifStatement(Stmt& s);
  bool block(Block& out);
  bool expression(std::unique_ptr<Expr>& out);
  bool binary(std::unique_ptr<Expr>& out, int level);
  bool unary(std::unique_ptr<Expr>& out);
  bool primary(std::unique_ptr<Expr>& out);
  bool subexpression(std::unique_ptr<Expr>& out);
  template <typename ParseItem>
  bool listUntilClose(ParseItem item);
  template <typename ParseInside>
  bool nested(int line, const char* tooDeep, ParseInside inside);

  bool deepen(Expr& e);
  bool deepen(Stmt& s);

  bool advance();
  bool expect(const char* punct);
  bool name(std::string& out, const char* what);
  bool isPunct(const char* p) const { return mTok.kind == TokKind::PUNCT && mTok.text == p; }
  bool isWord(const char* w) const { return mTok.kind == TokKind::IDENT && mTok.text == w; }
  bool fail(int line, const std::string& message);

  Lexer mLexer;
  const Limits& mLimits;
  bool mIsStart;
  int mNesting = 0;
  int mChain = 0;  // operators in the current expression, outside nested ones
  Token mTok;
  std::string mError;
};

}  // namespace Zerithde::detail
