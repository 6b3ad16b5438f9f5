/*
 * Turns source text into tokens, one per call, moving a single position forward and never back.
 * Each call first skips blanks and comments, then picks a reader by the next character, and a
 * successful reader leaves the position just past its token. The line number grows only while
 * blanks are skipped, because no token may contain a newline. A fault is stored as text and
 * signalled by returning false.
 */
#include "Lexer.h"

#include <cctype>
#include <cstring>

#include "Syntax.h"

namespace Zerithde::detail {

namespace {

bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isWordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

const std::size_t kMaxNameBytes = 64;

}  // namespace

bool unescapeChar(char code, char& out) {
  switch (code) {
    case 'n':
      out = '\n';
      return true;
    case 't':
      out = '\t';
      return true;
    case 'r':
      out = '\r';
      return true;
    case '"':
    case '\\':
      out = code;
      return true;
    default:
      return false;
  }
}

// 922337203685477580 followed by 7 gives the largest value that fits; followed by 8, the addition
// overflows. A minus sign is never part of a literal, so the most negative value cannot be written
// as one.
bool appendDigit(std::int64_t& value, char digit) {
  std::int64_t result = 0;
  if (__builtin_mul_overflow(value, 10, &result) ||
      __builtin_add_overflow(result, digit - '0', &result))
    return false;
  value = result;
  return true;
}

bool Lexer::next(Token& tok) {
  skipBlanks();
  // A fresh token is already an END token, so the end of the source needs no further work. The
  // line is read after the blanks are skipped, so it is the line where the token starts.
  tok = Token();
  tok.line = mLine;
  if (mPos >= mSrc.size()) return true;
  const char c = mSrc[mPos];
  if (isWordStart(c)) return word(tok);
  if (isDigit(c)) return number(tok);
  if (c == '"') return string(tok);
  return punctuation(tok);
}

void Lexer::skipBlanks() {
  for (;;) {
    while (mPos < mSrc.size() && std::isspace(static_cast<unsigned char>(mSrc[mPos]))) {
      if (mSrc[mPos] == '\n') ++mLine;
      ++mPos;
    }
    const bool comment = mSrc.compare(mPos, 1, "#") == 0 || mSrc.compare(mPos, 2, "//") == 0;
    if (!comment) return;
    while (mPos < mSrc.size() && mSrc[mPos] != '\n') ++mPos;
  }
}

bool Lexer::word(Token& tok) {
  const std::size_t start = mPos;
  while (mPos < mSrc.size() && isWordPart(mSrc[mPos])) ++mPos;
  tok.kind = TokKind::IDENT;
  tok.text = mSrc.substr(start, mPos - start);
  if (tok.text.size() > kMaxNameBytes) return fail(tok.line, "name too long");
  return true;
}

bool Lexer::number(Token& tok) {
  tok.kind = TokKind::NUMBER;
  for (; mPos < mSrc.size() && isDigit(mSrc[mPos]); ++mPos)
    if (!appendDigit(tok.number, mSrc[mPos])) return fail(tok.line, "number too large");
  // "12ab" fails here instead of splitting into the number 12 and the name ab.
  if (mPos < mSrc.size() && isWordStart(mSrc[mPos])) return fail(tok.line, "malformed number");
  return true;
}

bool Lexer::string(Token& tok) {
  // A string never spans lines, so the token's line is the line of every fault in it.
  ++mPos;
  tok.kind = TokKind::STRING;
  for (;;) {
    if (mPos >= mSrc.size() || mSrc[mPos] == '\n') return fail(tok.line, "unterminated string");
    char ch = mSrc[mPos++];
    // This test comes before escapes are decoded, so \" adds a quote without ending the string.
    if (ch == '"') return true;
    if (ch == '\\') {
      if (mPos >= mSrc.size()) return fail(tok.line, "unterminated string");
      const char code = mSrc[mPos++];
      if (!unescapeChar(code, ch)) return fail(tok.line, std::string("unknown escape \\") + code);
    }
    if (tok.text.size() >= mMaxTextBytes) return fail(tok.line, "string too long");
    tok.text += ch;
  }
}

bool Lexer::punctuation(Token& tok) {
  static const char* const kTwo[] = {"==", "!=", "<=", ">=", "&&", "||"};
  tok.kind = TokKind::PUNCT;
  // Pairs are tried first, or "<=" would be read as "<" and "=".
  for (const char* two : kTwo) {
    if (mSrc.compare(mPos, 2, two) == 0) {
      tok.text = two;
      mPos += 2;
      return true;
    }
  }
  const char c = mSrc[mPos];
  // strchr also finds the terminating zero, so a NUL byte has to be excluded first; it ends up as
  // "unexpected byte 0".
  if (c != '\0' && std::strchr("+-*/%<>!=(){},;", c) != nullptr) {
    tok.text = std::string(1, c);
    ++mPos;
    return true;
  }
  if (std::isprint(static_cast<unsigned char>(c)))
    return fail(tok.line, std::string("unexpected character '") + c + "'");
  return fail(tok.line, "unexpected byte " + std::to_string(static_cast<unsigned char>(c)));
}

bool Lexer::fail(int line, const std::string& message) {
  mError = lineMessage("", line, message);
  return false;
}

}  // namespace Zerithde::detail
