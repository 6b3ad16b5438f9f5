#include "Interpreter.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

namespace Zerithde {

namespace detail {

enum class TokKind { IDENT, NUMBER, STRING, PUNCT, END };

struct Token {
  TokKind kind = TokKind::END;
  std::string text;
  std::int64_t number = 0;
  int line = 1;
};

struct Expr {
  enum Kind { NUMBER, STRING, VARIABLE, CALL, UNARY, BINARY, AND, OR };
  Kind kind = NUMBER;
  int line = 0;
  std::int64_t number = 0;
  std::string text;  // string literal, variable or procedure name, operator
  std::vector<std::unique_ptr<Expr>> args;
};

struct Stmt {
  enum Kind { SET, RETURN, ERROR, WAIT, DIE, IF, WHILE, REPEAT, EXPR, PROC };
  Kind kind = EXPR;
  int line = 0;
  std::string name;
  std::vector<std::string> params;
  std::unique_ptr<Expr> expr;
  std::vector<std::unique_ptr<Stmt>> body;
  std::vector<std::unique_ptr<Stmt>> elseBody;
};

struct Program {
  std::string sourceName;
  std::vector<std::unique_ptr<Stmt>> body;
};

struct Procedure {
  const Stmt* definition = nullptr;
  std::string sourceName;
};

struct Frame {
  std::map<std::string, Value> locals;
  Value result;
  std::string sourceName;
  // The start script's top level writes globals; everything else writes locals.
  bool global = false;
};

namespace {

std::string lineMessage(const std::string& sourceName, int line, const std::string& message) {
  std::string text = sourceName.empty() ? std::string() : sourceName + " ";
  return text + "line " + std::to_string(line) + ": " + message;
}

bool isBuiltin(const std::string& name) {
  return name == "len" || name == "num" || name == "str" || name == "send" || name == "replies";
}

bool isKeyword(const std::string& word) {
  static const char* const kWords[] = {"proc", "set", "return", "error", "wait",
                                       "die",  "if",  "else",   "while", "repeat"};
  for (const char* k : kWords)
    if (word == k) return true;
  return false;
}

// Parses a whole source text. Errors stop at the first fault and name its line.
class Parser {
 public:
  Parser(const std::string& source, const Limits& limits, bool isStart)
      : mSrc(source), mLimits(limits), mIsStart(isStart) {}

  bool parse(std::vector<std::unique_ptr<Stmt>>& out) {
    if (!advance()) return false;
    while (mTok.kind != TokKind::END) {
      std::unique_ptr<Stmt> stmt;
      if (!statement(stmt, true)) return false;
      out.push_back(std::move(stmt));
    }
    return true;
  }
  const std::string& error() const { return mError; }

 private:
  bool fail(int line, const std::string& message) {
    mError = lineMessage("", line, message);
    return false;
  }

  bool lex(Token& tok) {
    for (;;) {
      while (mPos < mSrc.size() && std::isspace(static_cast<unsigned char>(mSrc[mPos]))) {
        if (mSrc[mPos] == '\n') ++mLine;
        ++mPos;
      }
      if (mPos < mSrc.size() &&
          (mSrc[mPos] == '#' ||
           (mSrc[mPos] == '/' && mPos + 1 < mSrc.size() && mSrc[mPos + 1] == '/'))) {
        while (mPos < mSrc.size() && mSrc[mPos] != '\n') ++mPos;
        continue;
      }
      break;
    }
    tok = Token();
    tok.line = mLine;
    if (mPos >= mSrc.size()) return true;
    const char c = mSrc[mPos];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = mPos;
      while (mPos < mSrc.size() &&
             (std::isalnum(static_cast<unsigned char>(mSrc[mPos])) || mSrc[mPos] == '_'))
        ++mPos;
      tok.kind = TokKind::IDENT;
      tok.text = mSrc.substr(start, mPos - start);
      if (tok.text.size() > 64) return fail(mLine, "name too long");
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::int64_t value = 0;
      while (mPos < mSrc.size() && std::isdigit(static_cast<unsigned char>(mSrc[mPos]))) {
        const int digit = mSrc[mPos] - '0';
        if (value > (INT64_MAX - digit) / 10) return fail(mLine, "number too large");
        value = value * 10 + digit;
        ++mPos;
      }
      if (mPos < mSrc.size() &&
          (std::isalpha(static_cast<unsigned char>(mSrc[mPos])) || mSrc[mPos] == '_'))
        return fail(mLine, "malformed number");
      tok.kind = TokKind::NUMBER;
      tok.number = value;
      return true;
    }
    if (c == '"') {
      ++mPos;
      std::string text;
      for (;;) {
        if (mPos >= mSrc.size() || mSrc[mPos] == '\n') return fail(tok.line, "unterminated string");
        char ch = mSrc[mPos++];
        if (ch == '"') break;
        if (ch == '\\') {
          if (mPos >= mSrc.size()) return fail(tok.line, "unterminated string");
          const char e = mSrc[mPos++];
          switch (e) {
            case 'n':
              ch = '\n';
              break;
            case 't':
              ch = '\t';
              break;
            case 'r':
              ch = '\r';
              break;
            case '"':
              ch = '"';
              break;
            case '\\':
              ch = '\\';
              break;
            default:
              return fail(tok.line, std::string("unknown escape \\") + e);
          }
        }
        if (text.size() >= mLimits.maxValueBytes) return fail(tok.line, "string too long");
        text += ch;
      }
      tok.kind = TokKind::STRING;
      tok.text = std::move(text);
      return true;
    }
    static const char* const kTwo[] = {"==", "!=", "<=", ">=", "&&", "||"};
    for (const char* two : kTwo) {
      if (mSrc.compare(mPos, 2, two) == 0) {
        tok.kind = TokKind::PUNCT;
        tok.text = two;
        mPos += 2;
        return true;
      }
    }
    if (std::string("+-*/%<>!=(){},;").find(c) != std::string::npos) {
      tok.kind = TokKind::PUNCT;
      tok.text = std::string(1, c);
      ++mPos;
      return true;
    }
    if (std::isprint(static_cast<unsigned char>(c)))
      return fail(mLine, std::string("unexpected character '") + c + "'");
    return fail(mLine, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)));
  }

  bool advance() { return lex(mTok); }
  bool isPunct(const char* p) const { return mTok.kind == TokKind::PUNCT && mTok.text == p; }
  bool isWord(const char* w) const { return mTok.kind == TokKind::IDENT && mTok.text == w; }

  static std::string describe(const Token& tok) {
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

  bool expect(const char* punct) {
    if (!isPunct(punct))
      return fail(mTok.line, std::string("expected '") + punct + "' but found " + describe(mTok));
    return advance();
  }

  bool name(std::string& out, const char* what) {
    if (mTok.kind != TokKind::IDENT || isKeyword(mTok.text))
      return fail(mTok.line, std::string("expected ") + what + " but found " + describe(mTok));
    out = mTok.text;
    return advance();
  }

  struct Nest {
    explicit Nest(int& depth) : mDepth(depth) { ++mDepth; }
    ~Nest() { --mDepth; }
    int& mDepth;
  };

  bool block(std::vector<std::unique_ptr<Stmt>>& out) {
    Nest nest(mNesting);
    if (mNesting > mLimits.maxNesting) return fail(mTok.line, "blocks nested too deeply");
    if (!expect("{")) return false;
    while (!isPunct("}")) {
      if (mTok.kind == TokKind::END) return fail(mTok.line, "missing '}'");
      std::unique_ptr<Stmt> stmt;
      if (!statement(stmt, false)) return false;
      out.push_back(std::move(stmt));
    }
    return advance();
  }

  bool statement(std::unique_ptr<Stmt>& out, bool topLevel) {
    out = std::make_unique<Stmt>();
    Stmt& s = *out;
    s.line = mTok.line;
    if (mTok.kind == TokKind::IDENT) {
      const std::string word = mTok.text;
      if (word == "proc") {
        if (!topLevel) return fail(s.line, "procedures are defined at the top level");
        if (!mIsStart) return fail(s.line, "procedures are defined in the start script");
        s.kind = Stmt::PROC;
        if (!advance() || !name(s.name, "a procedure name")) return false;
        if (isBuiltin(s.name)) return fail(s.line, "'" + s.name + "' is a built-in procedure");
        if (!expect("(")) return false;
        if (!isPunct(")")) {
          for (;;) {
            std::string param;
            if (!name(param, "a parameter name")) return false;
            for (const std::string& p : s.params)
              if (p == param) return fail(s.line, "parameter '" + param + "' given twice");
            s.params.push_back(param);
            if (isPunct(")")) break;
            if (!expect(",")) return false;
          }
        }
        return advance() && block(s.body);
      }
      if (word == "set") {
        s.kind = Stmt::SET;
        if (!advance() || !name(s.name, "a variable name") || !expect("=") || !expression(s.expr))
          return false;
        return expect(";");
      }
      if (word == "return") {
        s.kind = Stmt::RETURN;
        if (!advance()) return false;
        if (!isPunct(";") && !expression(s.expr)) return false;
        return expect(";");
      }
      if (word == "error" || word == "wait") {
        s.kind = word == "error" ? Stmt::ERROR : Stmt::WAIT;
        if (!advance() || !expression(s.expr)) return false;
        return expect(";");
      }
      if (word == "die") {
        s.kind = Stmt::DIE;
        return advance() && expect(";");
      }
      if (word == "if") {
        s.kind = Stmt::IF;
        if (!advance() || !expression(s.expr) || !block(s.body)) return false;
        if (isWord("else")) {
          if (!advance()) return false;
          if (isWord("if")) {
            Nest nest(mNesting);
            if (mNesting > mLimits.maxNesting) return fail(mTok.line, "blocks nested too deeply");
            std::unique_ptr<Stmt> chained;
            if (!statement(chained, false)) return false;
            s.elseBody.push_back(std::move(chained));
            return true;
          }
          return block(s.elseBody);
        }
        return true;
      }
      if (word == "while" || word == "repeat") {
        s.kind = word == "while" ? Stmt::WHILE : Stmt::REPEAT;
        return advance() && expression(s.expr) && block(s.body);
      }
      if (word == "else") return fail(s.line, "'else' without 'if'");
    }
    s.kind = Stmt::EXPR;
    if (!expression(s.expr)) return false;
    if (s.expr->kind == Expr::VARIABLE && !isPunct(";"))
      return fail(s.line, "unknown command '" + s.expr->text + "'");
    return expect(";");
  }

  // Precedence, loosest first: || && (== !=) (< <= > >=) (+ -) (* / %) unary.
  bool expression(std::unique_ptr<Expr>& out) { return binary(out, 0); }

  bool binary(std::unique_ptr<Expr>& out, int level) {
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
      node->args.push_back(std::move(out));
      node->args.push_back(std::move(right));
      out = std::move(node);
    }
  }

  bool unary(std::unique_ptr<Expr>& out) {
    if (isPunct("-") || isPunct("!")) {
      Nest nest(mNesting);
      if (mNesting > mLimits.maxNesting) return fail(mTok.line, "expression nested too deeply");
      auto node = std::make_unique<Expr>();
      node->kind = Expr::UNARY;
      node->line = mTok.line;
      node->text = mTok.text;
      if (!advance()) return false;
      std::unique_ptr<Expr> operand;
      if (!unary(operand)) return false;
      node->args.push_back(std::move(operand));
      out = std::move(node);
      return true;
    }
    return primary(out);
  }

  bool primary(std::unique_ptr<Expr>& out) {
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
      case TokKind::IDENT: {
        if (isKeyword(mTok.text))
          return fail(mTok.line, "'" + mTok.text + "' cannot be used in an expression");
        e.text = mTok.text;
        if (!advance()) return false;
        if (!isPunct("(")) {
          e.kind = Expr::VARIABLE;
          return true;
        }
        e.kind = Expr::CALL;
        Nest nest(mNesting);
        if (mNesting > mLimits.maxNesting) return fail(e.line, "expression nested too deeply");
        if (!advance()) return false;
        if (!isPunct(")")) {
          for (;;) {
            std::unique_ptr<Expr> arg;
            if (!saved(arg)) return false;
            e.args.push_back(std::move(arg));
            if (isPunct(")")) break;
            if (!expect(",")) return false;
          }
        }
        return advance();
      }
      case TokKind::PUNCT:
        if (isPunct("(")) {
          Nest nest(mNesting);
          if (mNesting > mLimits.maxNesting) return fail(e.line, "expression nested too deeply");
          if (!advance() || !saved(out)) return false;
          return expect(")");
        }
        return fail(mTok.line, "unexpected " + describe(mTok));
      case TokKind::END:
        break;
    }
    return fail(mTok.line, "unexpected end of script");
  }

  // A nested expression starts its own operator chain, bounded by the nesting count.
  bool saved(std::unique_ptr<Expr>& out) {
    const int chain = mChain;
    mChain = 0;
    const bool ok = expression(out);
    mChain = chain;
    return ok;
  }

  const std::string& mSrc;
  const Limits& mLimits;
  bool mIsStart;
  std::size_t mPos = 0;
  int mLine = 1;
  int mNesting = 0;
  int mChain = 0;
  Token mTok;
  std::string mError;
};

bool addChecked(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

}  // namespace
}  // namespace detail

using detail::Expr;
using detail::Frame;
using detail::Stmt;

Interpreter::Interpreter(Host& host, Limits limits) : mHost(host), mLimits(limits) {}

Interpreter::~Interpreter() = default;

bool Interpreter::hasProcedure(const std::string& name) const {
  return mProcedures.count(name) != 0;
}

Outcome Interpreter::load(const std::string& source, const std::string& sourceName) {
  return execute(source, sourceName, true);
}

Outcome Interpreter::loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {false, "cannot open " + path};
  std::string source;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    source.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (source.size() > mLimits.maxSourceBytes) return {false, path + " is too large"};
  }
  if (in.bad()) return {false, "cannot read " + path};
  const std::size_t slash = path.find_last_of('/');
  return load(source, slash == std::string::npos ? path : path.substr(slash + 1));
}

Outcome Interpreter::run(const std::string& source) { return execute(source, "", false); }

Outcome Interpreter::execute(const std::string& source, const std::string& sourceName,
                             bool isStart) {
  if (source.size() > mLimits.maxSourceBytes) return {false, "script too large"};
  // Scripts tend to run again and again with the same text, and a parsed script never
  // changes, so the most recent ones are kept parsed.
  std::shared_ptr<detail::Program> program;
  if (!isStart) {
    auto cached = mParsed.find(source);
    if (cached != mParsed.end()) program = cached->second;
  }
  if (!program) {
    program = std::make_shared<detail::Program>();
    program->sourceName = sourceName;
    detail::Parser parser(source, mLimits, isStart);
    if (!parser.parse(program->body)) {
      return {false, sourceName.empty() ? parser.error() : sourceName + " " + parser.error()};
    }
    if (!isStart) {
      if (mParsed.size() >= kParsedScripts) mParsed.clear();
      mParsed[source] = program;
    }
  }
  mSteps = 0;
  mWaited = 0;
  mDepth = 0;
  mUserError = false;
  mError.clear();
  Frame frame;
  frame.sourceName = sourceName;
  frame.global = isStart;
  Outcome outcome;
  // Procedures become visible only when the whole start script has parsed, so a
  // faulty script never replaces a working definition halfway.
  std::map<std::string, std::shared_ptr<detail::Procedure>> previous;
  if (isStart) {
    previous = mProcedures;
    for (const auto& stmt : program->body) {
      if (stmt->kind != Stmt::PROC) continue;
      auto proc = std::make_shared<detail::Procedure>();
      proc->definition = stmt.get();
      proc->sourceName = sourceName;
      mProcedures[stmt->name] = proc;
    }
  }
  const Flow flow = execBlock(program->body, frame);
  if (flow == Flow::FAIL) {
    outcome.ok = false;
    outcome.text = mError;
    // A start script that fails takes its definitions with it.
    if (isStart) mProcedures = previous;
  } else if (flow == Flow::RETURN) {
    outcome.text = frame.result.toText();
  }
  if (isStart && outcome.ok) mPrograms.push_back(program);
  return outcome;
}

bool Interpreter::fail(int line, const Frame& frame, const std::string& message) {
  mUserError = false;
  mError = detail::lineMessage(frame.sourceName, line, message);
  return false;
}

bool Interpreter::step(int line, const Frame& frame) {
  if (++mSteps > mLimits.maxSteps)
    return fail(line, frame,
                "script ran too long (more than " + std::to_string(mLimits.maxSteps) + " steps)");
  return true;
}

bool Interpreter::checkSize(int line, const Frame& frame, const Value& value) {
  if (!value.isNumber && value.text.size() > mLimits.maxValueBytes)
    return fail(line, frame,
                "string longer than " + std::to_string(mLimits.maxValueBytes) + " bytes");
  return true;
}

Interpreter::Flow Interpreter::execBlock(const std::vector<std::unique_ptr<Stmt>>& body,
                                         Frame& frame) {
  for (const auto& stmt : body) {
    const Flow flow = execStmt(*stmt, frame);
    if (flow != Flow::NORMAL) return flow;
  }
  return Flow::NORMAL;
}

Interpreter::Flow Interpreter::execStmt(const Stmt& s, Frame& frame) {
  if (!step(s.line, frame)) return Flow::FAIL;
  Value value;
  switch (s.kind) {
    case Stmt::PROC:
      return Flow::NORMAL;
    case Stmt::SET:
      if (!evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      (frame.global ? mGlobals : frame.locals)[s.name] = std::move(value);
      return Flow::NORMAL;
    case Stmt::RETURN:
      if (s.expr && !evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      frame.result = std::move(value);
      return Flow::RETURN;
    case Stmt::ERROR:
      if (!evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      mUserError = true;
      mError = value.toText();
      return Flow::FAIL;
    case Stmt::WAIT: {
      if (!evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      if (!value.isNumber || value.number < 0) {
        fail(s.line, frame, "wait needs a number of milliseconds");
        return Flow::FAIL;
      }
      if (value.number > mLimits.maxWaitMs || mWaited + value.number > mLimits.maxTotalWaitMs) {
        fail(s.line, frame, "wait longer than allowed");
        return Flow::FAIL;
      }
      mWaited += value.number;
      mHost.pause(value.number);
      return Flow::NORMAL;
    }
    case Stmt::DIE:
      mHost.die();
      fail(s.line, frame, "die is disabled here");
      return Flow::FAIL;
    case Stmt::IF:
      if (!evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      return execBlock(value.truthy() ? s.body : s.elseBody, frame);
    case Stmt::WHILE:
      for (;;) {
        if (!evalExpr(*s.expr, frame, value)) return Flow::FAIL;
        if (!value.truthy()) return Flow::NORMAL;
        const Flow flow = execBlock(s.body, frame);
        if (flow != Flow::NORMAL) return flow;
        if (!step(s.line, frame)) return Flow::FAIL;
      }
    case Stmt::REPEAT: {
      if (!evalExpr(*s.expr, frame, value)) return Flow::FAIL;
      if (!value.isNumber || value.number < 0) {
        fail(s.line, frame, "repeat needs a non-negative number");
        return Flow::FAIL;
      }
      for (std::int64_t i = 0; i < value.number; ++i) {
        const Flow flow = execBlock(s.body, frame);
        if (flow != Flow::NORMAL) return flow;
        if (!step(s.line, frame)) return Flow::FAIL;
      }
      return Flow::NORMAL;
    }
    case Stmt::EXPR:
      if (s.expr->kind == Expr::VARIABLE) {
        const bool known = frame.locals.count(s.expr->text) || mGlobals.count(s.expr->text);
        if (!known) {
          fail(s.line, frame, "unknown command '" + s.expr->text + "'");
          return Flow::FAIL;
        }
      }
      return evalExpr(*s.expr, frame, value) ? Flow::NORMAL : Flow::FAIL;
  }
  return Flow::NORMAL;
}

bool Interpreter::evalExpr(const Expr& e, Frame& frame, Value& out) {
  if (!step(e.line, frame)) return false;
  switch (e.kind) {
    case Expr::NUMBER:
      out = Value::ofNumber(e.number);
      return true;
    case Expr::STRING:
      out = Value::ofText(e.text);
      return true;
    case Expr::VARIABLE: {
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
    case Expr::CALL:
      return callProcedure(e, frame, out);
    case Expr::UNARY: {
      Value v;
      if (!evalExpr(*e.args[0], frame, v)) return false;
      if (e.text == "!") {
        out = Value::ofNumber(v.truthy() ? 0 : 1);
        return true;
      }
      if (!v.isNumber) return fail(e.line, frame, "'-' needs a number");
      if (v.number == INT64_MIN) return fail(e.line, frame, "number overflow");
      out = Value::ofNumber(-v.number);
      return true;
    }
    case Expr::AND:
    case Expr::OR: {
      Value left;
      if (!evalExpr(*e.args[0], frame, left)) return false;
      if (left.truthy() == (e.kind == Expr::OR)) {
        out = Value::ofNumber(left.truthy() ? 1 : 0);
        return true;
      }
      Value right;
      if (!evalExpr(*e.args[1], frame, right)) return false;
      out = Value::ofNumber(right.truthy() ? 1 : 0);
      return true;
    }
    case Expr::BINARY:
      break;
  }
  Value a;
  Value b;
  if (!evalExpr(*e.args[0], frame, a) || !evalExpr(*e.args[1], frame, b)) return false;
  const std::string& op = e.text;
  if (op == "+" && !(a.isNumber && b.isNumber)) {
    const std::string left = a.toText();
    const std::string right = b.toText();
    if (left.size() + right.size() > mLimits.maxValueBytes)
      return fail(e.line, frame,
                  "string longer than " + std::to_string(mLimits.maxValueBytes) + " bytes");
    out = Value::ofText(left + right);
    return true;
  }
  if (op == "==" || op == "!=") {
    const bool equal = (a.isNumber && b.isNumber) ? a.number == b.number : a.toText() == b.toText();
    out = Value::ofNumber(equal == (op == "==") ? 1 : 0);
    return true;
  }
  if (op == "<" || op == "<=" || op == ">" || op == ">=") {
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
    out = Value::ofNumber(r ? 1 : 0);
    return true;
  }
  if (!a.isNumber || !b.isNumber) return fail(e.line, frame, "'" + op + "' needs numbers");
  std::int64_t r = 0;
  bool ok = true;
  if (op == "+") {
    ok = detail::addChecked(a.number, b.number, r);
  } else if (op == "-") {
    ok = !__builtin_sub_overflow(a.number, b.number, &r);
  } else if (op == "*") {
    ok = !__builtin_mul_overflow(a.number, b.number, &r);
  } else {
    if (b.number == 0) return fail(e.line, frame, "division by zero");
    if (a.number == INT64_MIN && b.number == -1) return fail(e.line, frame, "number overflow");
    r = op == "/" ? a.number / b.number : a.number % b.number;
  }
  if (!ok) return fail(e.line, frame, "number overflow");
  out = Value::ofNumber(r);
  return true;
}

bool Interpreter::callProcedure(const Expr& call, Frame& frame, Value& out) {
  std::vector<Value> args;
  for (const auto& arg : call.args) {
    Value v;
    if (!evalExpr(*arg, frame, v)) return false;
    args.push_back(std::move(v));
  }
  const std::string& name = call.text;
  if (name == "replies") {
    if (!args.empty()) return fail(call.line, frame, "replies takes no arguments");
    out = Value::ofText(mHost.takeReplies());
    return checkSize(call.line, frame, out);
  }
  if (detail::isBuiltin(name)) {
    if (args.size() != 1) return fail(call.line, frame, name + " takes 1 argument");
    if (name == "send") {
      if (!mHost.send(args[0].toText())) return fail(call.line, frame, "couldn't send");
      out = Value();
    } else if (name == "len") {
      out = Value::ofNumber(static_cast<std::int64_t>(args[0].toText().size()));
    } else if (name == "str") {
      out = Value::ofText(args[0].toText());
    } else {
      if (args[0].isNumber) {
        out = args[0];
        return true;
      }
      const std::string& t = args[0].text;
      std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
      if (i == t.size()) return fail(call.line, frame, "not a number: \"" + t + "\"");
      std::int64_t n = 0;
      for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
          return fail(call.line, frame, "not a number: \"" + t + "\"");
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, t[i] - '0', &n))
          return fail(call.line, frame, "number overflow");
      }
      out = Value::ofNumber(t[0] == '-' ? -n : n);
    }
    return true;
  }
  auto found = mProcedures.find(name);
  if (found == mProcedures.end()) return fail(call.line, frame, "unknown procedure '" + name + "'");
  // Holding the procedure keeps its tree alive even if a load replaces it meanwhile.
  std::shared_ptr<detail::Procedure> proc = found->second;
  const Stmt& def = *proc->definition;
  if (args.size() != def.params.size())
    return fail(call.line, frame,
                name + " takes " + std::to_string(def.params.size()) + " argument" +
                    (def.params.size() == 1 ? "" : "s"));
  if (mDepth >= mLimits.maxCallDepth)
    return fail(call.line, frame,
                "procedure calls nested deeper than " + std::to_string(mLimits.maxCallDepth));
  Frame inner;
  inner.sourceName = proc->sourceName;
  for (std::size_t i = 0; i < args.size(); ++i) inner.locals[def.params[i]] = std::move(args[i]);
  ++mDepth;
  const Flow flow = execBlock(def.body, inner);
  --mDepth;
  if (flow == Flow::FAIL) return false;
  out = flow == Flow::RETURN ? inner.result : Value();
  return checkSize(call.line, frame, out);
}

}  // namespace Zerithde
