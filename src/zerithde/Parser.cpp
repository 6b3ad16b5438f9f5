/*
 * Builds the tree by recursive descent with one token of lookahead: mTok holds the next unread
 * token, and a parsing method that succeeds leaves it just past what it parsed. Statements call
 * into expressions and blocks, and finished children are moved into their parent. A fault returns
 * false through all the callers at once, so the error text is that of the first fault. Nesting is
 * counted on the way down to bound the parser's own recursion, while tree depth is worked out on
 * the way up from finished children.
 */
#include "Parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Zerithde::detail {

namespace {

bool isKeyword(const std::string& word) {
  static const char* const kWords[] = {"proc", "set", "return", "error", "wait",
                                       "die",  "if",  "else",   "while", "repeat"};
  for (const char* k : kWords)
    if (word == k) return true;
  return false;
}

std::string describe(const Token& tok) {
  // A number token carries no text, so it is printed from its value: 007 in the source is reported
  // as '7'.
  switch (tok.kind) {
    case TokKind::END:
      return "end of script";
    case TokKind::STRING:
      return "a string";
    case TokKind::NUMBER:
      return "'" + std::to_string(tok.number) + "'";
    default:
      return "'" + tok.text + "'";
  }
}

const char kBlocksTooDeep[] = "blocks nested too deeply";
const char kExpressionTooDeep[] = "expression nested too deeply";

}  // namespace

// Parses comma-separated items up to and including the closing parenthesis.
template <typename ParseItem>
bool Parser::listUntilClose(ParseItem item) {
  // Starts just after the opening parenthesis, so "()" is an empty list. After a comma another
  // item is required, which makes "(a,)" fail in `item`.
  if (!isPunct(")")) {
    for (;;) {
      if (!item()) return false;
      if (isPunct(")")) break;
      if (!expect(",")) return false;
    }
  }
  return advance();
}

// Runs `inside` one nesting level deeper, or fails at `line` when that is too deep.
template <typename ParseInside>
bool Parser::nested(int line, const char* tooDeep, ParseInside inside) {
  // With a limit of 64, the 64th level runs and the 65th fails without calling `inside`. The count
  // goes back down on failure too.
  ++mNesting;
  const bool ok = mNesting > mLimits.maxNesting ? fail(line, tooDeep) : inside();
  --mNesting;
  return ok;
}

Parser::Parser(const std::string& source, const Limits& limits, bool isStart)
    : mLexer(source, limits.maxValueBytes), mLimits(limits), mIsStart(isStart) {}

bool Parser::parse(Block& out) {
  // Loads the first token, which every method below relies on. A source with no tokens gives an
  // empty block and succeeds.
  if (!advance()) return false;
  while (mTok.kind != TokKind::END) {
    std::unique_ptr<Stmt> stmt;
    if (!statement(stmt, true)) return false;
    out.push_back(std::move(stmt));
  }
  return true;
}

bool Parser::statement(std::unique_ptr<Stmt>& out, bool topLevel) {
  out = std::make_unique<Stmt>();
  out->line = mTok.line;
  return statementOfKind(*out, topLevel) && deepen(*out);
}

bool Parser::statementOfKind(Stmt& s, bool topLevel) {
  if (isWord("proc")) return procedure(s, topLevel);
  if (isWord("set")) {
    s.kind = Stmt::SET;
    return advance() && name(s.name, "a variable name") && expect("=") && expression(s.expr) &&
           expect(";");
  }
  if (isWord("return")) {
    s.kind = Stmt::RETURN;
    if (!advance()) return false;
    if (!isPunct(";") && !expression(s.expr)) return false;
    return expect(";");
  }
  if (isWord("error") || isWord("wait")) {
    s.kind = isWord("error") ? Stmt::ERROR : Stmt::WAIT;
    return advance() && expression(s.expr) && expect(";");
  }
  if (isWord("die")) {
    s.kind = Stmt::DIE;
    return advance() && expect(";");
  }
  if (isWord("if")) return ifStatement(s);
  if (isWord("while") || isWord("repeat")) {
    s.kind = isWord("while") ? Stmt::WHILE : Stmt::REPEAT;
    return advance() && expression(s.expr) && block(s.body);
  }
  // ifStatement consumes the else that belongs to it, so one found here has no if before it.
  if (isWord("else")) return fail(s.line, "'else' without 'if'");
  // Assignment needs the word set: "x = 1;" parses x as a variable, stops at "=" and reports the
  // unknown command 'x'.
  s.kind = Stmt::EXPR;
  if (!expression(s.expr)) return false;
  // A bare name is a variable only when the statement ends right after it; anything
  // else reads as a command this language does not have.
  if (s.expr->kind == Expr::VARIABLE && !isPunct(";"))
    return fail(s.line, "unknown command '" + s.expr->text + "'");
  return expect(";");
}

bool Parser::procedure(Stmt& s, bool topLevel) {
  // Only `parse` passes true; statements in blocks and else-if branches get false.
  if (!topLevel) return fail(s.line, "procedures are defined at the top level");
  if (!mIsStart) return fail(s.line, "procedures are defined in the start script");
  s.kind = Stmt::PROC;
  if (!advance() || !name(s.name, "a procedure name")) return false;
  if (isBuiltin(s.name)) return fail(s.line, "'" + s.name + "' is a built-in procedure");
  if (!expect("(")) return false;
  const bool listed = listUntilClose([&] {
    std::string param;
    if (!name(param, "a parameter name")) return false;
    for (const std::string& p : s.params)
      if (p == param) return fail(s.line, "parameter '" + param + "' given twice");
    s.params.push_back(param);
    return true;
  });
  return listed && block(s.body);
}

bool Parser::ifStatement(Stmt& s) {
  s.kind = Stmt::IF;
  if (!advance() || !expression(s.expr) || !block(s.body)) return false;
  if (!isWord("else")) return true;
  if (!advance()) return false;
  if (!isWord("if")) return block(s.elseBody);
  // An else-if chain is a nested if in the else branch, so its length counts as nesting.
  return nested(mTok.line, kBlocksTooDeep, [&] {
    // At the top level with a limit of 64, the 63rd else-if sits at level 63 and its block at 64.
    // The 64th still fits, but its block would be level 65 and fails.
    std::unique_ptr<Stmt> chained;
    if (!statement(chained, false)) return false;
    s.elseBody.push_back(std::move(chained));
    return true;
  });
}

bool Parser::block(Block& out) {
  return nested(mTok.line, kBlocksTooDeep, [&] {
    if (!expect("{")) return false;
    while (!isPunct("}")) {
      // Without this test the expression parser would meet the end first and report an unexpected
      // end of script instead of the missing brace.
      if (mTok.kind == TokKind::END) return fail(mTok.line, "missing '}'");
      std::unique_ptr<Stmt> stmt;
      if (!statement(stmt, false)) return false;
      out.push_back(std::move(stmt));
    }
    return advance();
  });
}

// Precedence, loosest first: || && (== !=) (< <= > >=) (+ -) (* / %) unary.
bool Parser::expression(std::unique_ptr<Expr>& out) { return binary(out, 0); }

// Each level parses its operands one level tighter, and the level past the table is unary. In 1 +
// 2 * 3 the "+" row therefore takes 2 * 3 whole as its right operand. In 10 - 4 - 3 the right
// operand stops at the second "-", and the loop then makes 10 - 4 the left operand, which gives 3.
bool Parser::binary(std::unique_ptr<Expr>& out, int level) {
  static const std::vector<std::vector<const char*>> kLevels = {
      {"||"}, {"&&"}, {"==", "!="}, {"<", "<=", ">", ">="}, {"+", "-"}, {"*", "/", "%"}};
  if (level == static_cast<int>(kLevels.size())) return unary(out);
  if (!binary(out, level + 1)) return false;
  for (;;) {
    // Most tokens after an operand are no operator at all; skip the table for them.
    if (mTok.kind != TokKind::PUNCT || mTok.text.find_first_of("|&=!<>+-*/%") != 0) return true;
    const char* op = nullptr;
    for (const char* candidate : kLevels[level])
      if (isPunct(candidate)) op = candidate;
    // An operator of a looser row stays unread for the caller that handles that row.
    if (op == nullptr) return true;
    // Each operator deepens the tree that evaluation walks, so it counts as nesting.
    if (++mChain > mLimits.maxNesting * 4) return fail(mTok.line, "expression too long");
    auto node = std::make_unique<Expr>();
    node->line = mTok.line;
    node->text = op;
    node->kind = node->text == "&&" ? Expr::AND : node->text == "||" ? Expr::OR : Expr::BINARY;
    if (!advance()) return false;
    std::unique_ptr<Expr> right;
    if (!binary(right, level + 1)) return false;
    // The left operand must leave `out` before the new node takes its place, or it would be
    // destroyed.
    node->args.push_back(std::move(out));
    node->args.push_back(std::move(right));
    out = std::move(node);
    if (!deepen(*out)) return false;
  }
}

bool Parser::unary(std::unique_ptr<Expr>& out) {
  // Signs can be stacked, as in "!-x", at one nesting level each. They bind tighter than the
  // binary operators, so -2 * 3 multiplies -2 by 3.
  if (!isPunct("-") && !isPunct("!")) return primary(out);
  return nested(mTok.line, kExpressionTooDeep, [&] {
    auto node = std::make_unique<Expr>();
    node->kind = Expr::UNARY;
    node->line = mTok.line;
    node->text = mTok.text;
    if (!advance()) return false;
    std::unique_ptr<Expr> operand;
    if (!unary(operand)) return false;
    node->args.push_back(std::move(operand));
    out = std::move(node);
    return deepen(*out);
  });
}

bool Parser::primary(std::unique_ptr<Expr>& out) {
  out = std::make_unique<Expr>();
  Expr& e = *out;
  e.line = mTok.line;
  switch (mTok.kind) {
    case TokKind::NUMBER:
      e.kind = Expr::NUMBER;
      e.number = mTok.number;
      return advance();
    case TokKind::STRING:
      e.kind = Expr::STRING;
      e.text = mTok.text;
      return advance();
    case TokKind::IDENT:
      if (isKeyword(mTok.text))
        return fail(mTok.line, "'" + mTok.text + "' cannot be used in an expression");
      // A name starts as a variable and becomes a call once "(" follows. Whether such a procedure
      // exists is not checked here.
      e.kind = Expr::VARIABLE;
      e.text = mTok.text;
      if (!advance()) return false;
      if (!isPunct("(")) return true;
      e.kind = Expr::CALL;
      return nested(e.line, kExpressionTooDeep, [&] {
        return advance() && listUntilClose([&] {
                 std::unique_ptr<Expr> arg;
                 if (!subexpression(arg)) return false;
                 e.args.push_back(std::move(arg));
                 return true;
               }) &&
               deepen(e);
      });
    case TokKind::PUNCT:
      if (!isPunct("(")) return fail(mTok.line, "unexpected " + describe(mTok));
      // Parentheses leave no node of their own: subexpression replaces the one made above, so `e`
      // must not be used once it has started. They count as nesting but add no tree depth.
      return nested(e.line, kExpressionTooDeep,
                    [&] { return advance() && subexpression(out) && expect(")"); });
    case TokKind::END:
      break;
  }
  return fail(mTok.line, "unexpected end of script");
}

// A nested expression starts its own operator chain, bounded by the nesting count.
bool Parser::subexpression(std::unique_ptr<Expr>& out) {
  const int chain = mChain;
  mChain = 0;
  const bool ok = expression(out);
  mChain = chain;
  return ok;
}

// A left-leaning operator chain adds a level per operator without any parser
// recursion, so the depth of the tree is checked as it grows: the evaluator and the
// tree's destruction recurse once per level.
bool Parser::deepen(Expr& e) {
  // Numbers, strings and variables never come through here and keep their initial depth. In a + b
  // + c the inner sum is one level above its leaves and the outer sum two.
  for (const auto& arg : e.args) e.depth = std::max(e.depth, arg->depth + 1);
  return e.depth <= mLimits.maxDepth || fail(e.line, kExpressionTooDeep);
}

bool Parser::deepen(Stmt& s) {
  // Statements and expressions share one depth scale, so a deep expression inside deep blocks is
  // measured as a single path.
  if (s.expr) s.depth = std::max(s.depth, s.expr->depth + 1);
  for (const Block* block : {&s.body, &s.elseBody})
    for (const auto& stmt : *block) s.depth = std::max(s.depth, stmt->depth + 1);
  return s.depth <= mLimits.maxDepth || fail(s.line, kBlocksTooDeep);
}

bool Parser::advance() {
  if (mLexer.next(mTok)) return true;
  mError = mLexer.error();
  return false;
}

bool Parser::expect(const char* punct) {
  if (!isPunct(punct))
    return fail(mTok.line, std::string("expected '") + punct + "' but found " + describe(mTok));
  // Success also reads the token after `punct`, so a malformed token right after a statement's ";"
  // makes that statement fail.
  return advance();
}

bool Parser::name(std::string& out, const char* what) {
  if (mTok.kind != TokKind::IDENT || isKeyword(mTok.text))
    return fail(mTok.line, std::string("expected ") + what + " but found " + describe(mTok));
  out = mTok.text;
  return advance();
}

bool Parser::fail(int line, const std::string& message) {
  mError = lineMessage("", line, message);
  return false;
}

}  // namespace Zerithde::detail
