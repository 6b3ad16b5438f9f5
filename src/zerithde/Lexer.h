#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zerithde::detail {

enum class TokKind { IDENT, NUMBER, STRING, PUNCT, END };

struct Token {
  TokKind kind = TokKind::END;
  std::string text;  // name, string value or punctuation
  std::int64_t number = 0;
  int line = 1;
};

/// Cuts a script's source into tokens, skipping white space and comments. The source is
/// borrowed and must outlive the lexer.
class Lexer {
 public:
  /// `maxTextBytes` bounds the value of one string literal.
  Lexer(const std::string& source, std::size_t maxTextBytes)
      : mSrc(source), mMaxTextBytes(maxTextBytes) {}

  /// Reads the next token; at the end of the source, and from then on, an END token.
  /// False on a malformed token, with error() saying what and on which line.
  bool next(Token& tok);
  const std::string& error() const { return mError; }

 private:
  bool word(Token& tok);
  bool number(Token& tok);
  bool string(Token& tok);
  bool punctuation(Token& tok);
  void skipBlanks();
  bool fail(int line, const std::string& message);

  const std::string& mSrc;
  std::size_t mMaxTextBytes;
  std::size_t mPos = 0;
  int mLine = 1;
  std::string mError;
};

/// The character that a backslash followed by `code` stands for in a string literal:
/// \n \t \r \" and \\. False for any other code.
bool unescapeChar(char code, char& out);

/// Appends a decimal digit to `value`; false, leaving `value` as it was, when the result
/// would not fit.
bool appendDigit(std::int64_t& value, char digit);

}  // namespace Zerithde::detail
