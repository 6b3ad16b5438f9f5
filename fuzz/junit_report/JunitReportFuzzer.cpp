// Feeds arbitrary bytes to the JUnit and JSON reports and checks that what they write
// is always well-formed.
//
// The whole input goes through the escapers, whose output must be strict UTF-8, only
// characters that XML 1.0 (or JSON) allows, no raw markup, every '&' and '\' starting a
// known escape, no "]]>"; text which needed no repair reads back exactly as it went in.
//
// The input also becomes a run of one to four tests that drives JUnitReport and
// JsonReport through their Reporter interface, as the engine does, into two files of a
// folder that the process creates once and removes when it exits. Byte 0 of the input
// is the separator; byte 1 picks the first test's status (bits 0-2), the number of tests
// (bits 3-4) and a variant of durations and weights (bits 5-7); byte 2 picks the tests
// that belong to a second family (bits 0-3) and how the status moves on from test to
// test (bits 4-7). The rest, cut at the separator, is the tag, family, group, message,
// error kind and shortcut, then one log line per piece, dealt to the tests in turn, whose
// first byte picks its type ('1' to '4' for DEBUG to ERROR, '0' and '5' for others).
// The JUnit file must be a well-formed report after every test and at the end, the JSON
// file one well-formed object per line, and every field that needed no repair must read
// back as it went in.
#include <orvane/runner/JUnitReport.h>
#include <orvane/runner/JsonReport.h>
#include <orvane/runner/Result.h>
#include <orvane/runner/detail/JsonText.h>
#include <orvane/runner/detail/XmlText.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libFuzzer should be steered by the coverage of the writers, not of the checks below:
// left instrumented, their comparisons over whole documents would cost most of the
// time of each input and fill the corpus with inputs that only vary the documents.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

namespace {

// Declared ahead because broken() must clear the files away, while the folder class behind it
// comes much further down.
void removeReportFiles();

// The way out for a failed check: prints the reason and the offending text to stderr, then aborts,
// which libFuzzer records as a crash of the current input. It does not return, so callers need no
// return or break after it.
[[noreturn]] void broken(const char* what, const std::string& output) {
  std::fprintf(stderr, "report output broken: %s\n%s\n", what, output.c_str());
  // The message shows what was wrong, and libFuzzer keeps the input: the report files
  // would only be left behind.
  removeReportFiles();
  // abort() runs no destructors, so the static folder would not clean up after itself here; that
  // is why the files go before this call.
  std::abort();
}

// A strict UTF-8 reader written apart from the library's, so that a fault shared by
// both cannot hide. Returns the code point, or -1 for anything ill-formed.
long nextCodePoint(std::string_view s, std::size_t& i) {
  // On success i moves past the whole sequence; on -1 it stays where it was, so a caller has to
  // stop there or it would read the same byte again. The caller also guarantees that i is below
  // s.size().
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  long cp, min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
    // The smallest code point that needs this length. The bytes C0 80 decode to 0, which is below
    // 0x80, so this overlong spelling is refused further down; the three- and four-byte forms work
    // the same way.
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    // Lead bytes 0x80 to 0xBF are continuation bytes without a start, and 0xF8 to 0xFF begin
    // nothing in UTF-8.
    return -1;
  }
  // i + extra is the index of the sequence's last byte. For E2 82 as the whole string that is 0 +
  // 2, not below the size 2, so the cut sequence is refused before a byte past the end is read.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    // A continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Besides overlong forms this refuses the surrogates and values past 0x10FFFF, which the lead
  // bytes F4 to F7 can still spell.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// ASCII is stepped over without a decode; for the rest nextCodePoint() moves i itself. Empty text
// is valid.
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else if (nextCodePoint(s, i) < 0)
      return false;
  }
  return true;
}

// Text that the escapers must carry unchanged: valid UTF-8 of XML 1.0 characters.
bool needsNoRepair(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const long cp = nextCodePoint(s, i);
    // Surrogates need no test here, as nextCodePoint() has already turned them into -1.
    if (cp < 0 || cp == 0xFFFE || cp == 0xFFFF) return false;
    // A carriage return passes although it may not stand raw in the output: the escaper writes it
    // as an entity, which reads back unchanged.
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
  }
  return true;
}

// Checks one XML escaper's output and returns it with the entities resolved.
std::string checkXml(const std::string& out, bool attribute) {
  // Established first, so that the test for U+FFFE below can take the byte 0xEF as the start of a
  // complete three-byte sequence.
  if (!validUtf8(out)) broken("XML is not UTF-8", out);
  if (out.find("]]>") != std::string::npos) broken("XML holds ]]>", out);
  // Parallel to resolved[]: the entry at k here stands for the character at k there, so the two
  // lists must be changed together. An entity outside this list counts as broken output, even one
  // that XML knows, such as the one for the apostrophe.
  static const char* const entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#13;", "&#9;", "&#10;"};
  static const char resolved[] = {'&', '<', '>', '"', '\r', '\t', '\n'};
  std::string plain;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '&') {
      std::size_t k = 0;
      while (k < sizeof entities / sizeof *entities &&
             out.compare(i, std::strlen(entities[k]), entities[k]) != 0)
        ++k;
      if (k == sizeof entities / sizeof *entities) broken("XML has a bare &", out);
      // The resolved character goes straight to the result and is not scanned again, so an escaped
      // ampersand followed by "lt;" comes back as those four characters and not as a less-than
      // sign.
      plain += resolved[k];
      i += std::strlen(entities[k]);
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (c == '<' || c == '>') broken("XML has raw markup", out);
    // An XML parser turns a raw carriage return into a line feed, so the text would not come back
    // as it went in; it has to be written as an entity.
    if (c == '\r') broken("XML has a raw carriage return", out);
    if (u < 0x20 && c != '\t' && c != '\n') broken("XML has a control character", out);
    // Parsers replace raw tabs and line feeds in attribute values by spaces, so there they must be
    // entities, while character data may hold them raw. A raw double quote would end the value.
    if (attribute && (c == '"' || c == '\t' || c == '\n')) broken("attribute has a raw \", tab or line feed", out);
    if (u == 0xEF &&
        (out.compare(i, 3, "\xEF\xBF\xBE") == 0 || out.compare(i, 3, "\xEF\xBF\xBF") == 0))
      broken("XML has U+FFFE or U+FFFF", out);
    plain += c;
    ++i;
  }
  return plain;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the JSON string and returns its value; \u escapes here are all below U+0020.
std::string checkJson(const std::string& out) {
  // The size test matters for a lone quote, which would otherwise serve as the opening and the
  // closing one at once.
  if (out.size() < 2 || out.front() != '"' || out.back() != '"') broken("JSON is not quoted", out);
  if (!validUtf8(out)) broken("JSON is not UTF-8", out);
  std::string plain;
  // Walks the bytes between the two quotes. The closing one at size() - 1 is left out, so a quote
  // met in here is an unescaped one.
  for (std::size_t i = 1; i + 1 < out.size(); ++i) {
    const char c = out[i];
    if (static_cast<unsigned char>(c) < 0x20) broken("JSON has a raw control character", out);
    if (c == '"') broken("JSON has a raw quote", out);
    if (c != '\\') {
      plain += c;
      continue;
    }
    // With the backslash at i, its letter must sit at i + 1 and still before the closing quote.
    // For the three bytes quote, backslash, quote, i is 1 and 1 + 2 reaches the size 3: the
    // backslash has swallowed the closing quote.
    if (i + 2 >= out.size()) broken("JSON ends inside an escape", out);
    const char e = out[++i];
    switch (e) {
      case '"': plain += '"'; break;
      case '\\': plain += '\\'; break;
      case '/': plain += '/'; break;
      case 'b': plain += '\b'; break;
      case 'f': plain += '\f'; break;
      case 'n': plain += '\n'; break;
      case 'r': plain += '\r'; break;
      case 't': plain += '\t'; break;
      case 'u': {
        if (i + 5 >= out.size()) broken("JSON has a short \\u", out);
        int value = 0;
        for (int k = 1; k <= 4; ++k) {
          const int h = hexValue(out[i + k]);
          if (h < 0) broken("JSON \\u without four hex digits", out);
          value = value * 16 + h;
        }
        // Stricter than JSON itself: characters from 0x20 on are expected raw or as a short
        // escape. It also means that the value fits the single char it is cast to.
        if (value >= 0x20) broken("JSON escapes a character it could carry", out);
        plain += static_cast<char>(value);
        // Leaves i on the last digit; the loop's own increment steps past it.
        i += 4;
        break;
      }
      default: broken("JSON has an unknown escape", out);
    }
  }
  return plain;
}

using Orvane::Runner::JsonReport;
using Orvane::Runner::JUnitReport;
using Orvane::Runner::LogLine;
using Orvane::Runner::Reporter;
using Orvane::Runner::Result;
using Orvane::Runner::RunSummary;
using Orvane::Runner::Status;
using Orvane::Runner::statusName;

// ---------------------------------------------------------------------------------
// The run that the input describes.

struct FuzzRun {
  // In running order: the checkers use the index here to match test cases and JSON lines with
  // their results.
  std::vector<Result> results;
  RunSummary summary;
};

// n separators give n + 1 pieces, empty ones included: "a||b" cut at '|' gives "a", "" and "b",
// and empty input gives one empty piece. The pieces are views, so the input has to outlive them.
std::vector<std::string_view> splitAt(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = s.find(separator);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

// Presses a sum made in long long into the int of the summary: 1 + INT_MAX comes out as INT_MAX
// instead of overflowing.
int clampToInt(long long value) {
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// Depends on the input bytes alone, so a kept input rebuilds the same run. Header bytes past the
// end read as 0: empty input yields one test with empty texts, no shortcut and no log.
FuzzRun runFrom(std::string_view input) {
  const auto byte = [&](std::size_t i) {
    return i < input.size() ? static_cast<unsigned>(static_cast<unsigned char>(input[i])) : 0u;
  };
  const char separator = static_cast<char>(byte(0));
  const unsigned first = byte(1), second = byte(2);
  // min() keeps the offset inside an input shorter than three bytes, where substr() would throw.
  const std::vector<std::string_view> pieces =
      splitAt(input.substr(std::min<std::size_t>(3, input.size())), separator);
  const auto piece = [&](std::size_t i) {
    return i < pieces.size() ? std::string(pieces[i]) : std::string();
  };

  // Durations and weights at the edges of what the reports print.
  static const double sSeconds[] = {0.25,     0.0,   -1.0,           std::nan(""),
                                    HUGE_VAL, 1e300, 999999999.9996, 0.0005};
  // Both tables have eight entries, which the % 8 below relies on. A test's index is added to the
  // variant and wraps round: variant 6 gives four tests the weights 2, 3, 1 and 0.
  static const int sWeights[] = {1, 0, -1, INT_MAX, INT_MIN, 7, 2, 3};
  // For byte 0x6A, bits 5-7 give variant 3, bits 3-4 give 1 and so two tests, and bits 0-2 give 2
  // for the first status. The two tests then weigh INT_MAX and INT_MIN and last NaN and infinity.
  const unsigned variant = first >> 5;
  const unsigned count = 1 + ((first >> 3) & 3);
  const unsigned step = second >> 4;

  FuzzRun run;
  std::vector<LogLine> log;
  // Pieces 0 to 5 are the fields filled in below, so the log starts at 6.
  for (std::size_t k = 6; k < pieces.size(); ++k) {
    std::string_view line = pieces[k];
    int type = 1;
    if (!line.empty()) {
      // The digit '0' is byte 48, and 48 % 6 - 1 is -1; '1' to '4' give 0 to 3, and '5' gives 4.
      // Other bytes land in the same range of -1 to 4. An empty line keeps type 1.
      type = static_cast<int>(static_cast<unsigned char>(line[0]) % 6) - 1;
      line.remove_prefix(1);
    }
    log.push_back({type, std::string(line)});
  }
  for (unsigned i = 0; i < count; ++i) {
    Result r;
    r.tag = piece(0);
    // The suffixes "#1" to "#3" keep the tags of one run apart; the first test carries the piece
    // as it came.
    if (i > 0) {
      r.tag += '#';
      r.tag += static_cast<char>('0' + i);
    }
    r.family = (second >> i) & 1 ? std::string("Second") : piece(1);
    r.group = piece(2);
    // Keeps the value in 0 to 6, one for each of the seven statuses. Starting at 5 with a step of
    // 3, three tests get 5, 1 and 4.
    r.status = static_cast<Status>(((first & 7) + i * step) % 7);
    r.message = piece(3);
    r.errorKind = piece(4);
    // A missing sixth piece means no shortcut at all, whereas an empty one gives a shortcut with
    // an empty name; the checkers hold the reports to that difference.
    if (pieces.size() > 5) r.shortcuts.push_back(piece(5));
    for (std::size_t k = i; k < log.size(); k += count) r.log.push_back(log[k]);
    r.droppedLogBytes = variant == 7 ? ULONG_MAX : variant;
    r.weight = sWeights[(variant + i) % 8];
    r.seconds = sSeconds[(variant + i) % 8];
    // A test that did not run has no attempts; the others get 1 to 4 by position, so that a number
    // taken from the wrong test shows.
    r.attempts = r.status == Status::NOT_RUN ? 0 : static_cast<int>(1 + i);
    run.results.push_back(std::move(r));
  }

  // The summary as the engine fills it in; a run with tests left out says why.
  RunSummary& s = run.summary;
  // Wide enough for the weights of up to four tests; clampToInt() brings the sums back to int at
  // the end.
  long long score = 0, maxScore = 0;
  for (const Result& r : run.results) {
    s.testTags.push_back(r.tag);
    maxScore += r.weight;
    switch (r.status) {
      case Status::PASSED:
        ++s.passed;
        score += r.weight;
        break;
      case Status::FLAKY:
        ++s.flaky;
        score += r.weight;
        break;
      case Status::FAILED:
        ++s.failed;
        break;
      case Status::ERROR:
        ++s.errors;
        break;
      case Status::SKIPPED:
        ++s.skipped;
        break;
      case Status::TIMEOUT:
        ++s.timeouts;
        break;
      case Status::NOT_RUN:
        ++s.notRun;
        // A later test that did not run overwrites the reason of an earlier one. If the last such
        // message is empty, the reason is empty too and the JSON report must show null.
        s.stopReason = r.message;
        break;
    }
    // The comparison is false for NaN as well as for zero and negative times, so those add
    // nothing. Infinity passes and makes the total infinite.
    if (r.seconds > 0) s.seconds += r.seconds;
  }
  s.score = clampToInt(score);
  s.maxScore = clampToInt(maxScore);
  s.selectedTags = s.testTags;
  return run;
}

// What a piece of text reads back as wherever it can be compared: only text that needed
// no repair for XML, only valid UTF-8 for JSON.
bool xmlCarries(const std::string& s) { return needsNoRepair(s); }
// JSON can escape control characters and may carry U+FFFE, so it has fewer exceptions than XML:
// the byte 0x01 must read back from JSON but is not compared in XML.
bool jsonCarries(const std::string& s) { return validUtf8(s); }

// The labels are spelt here a second time instead of being taken from the library, so that a wrong
// one there shows. nullptr marks types outside 0 to 3, for which the JUnit log has no prefix and
// the JSON log a number.
const char* ownLogLabel(int type) {
  static const char* const labels[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
  return type >= 0 && type < 4 ? labels[type] : nullptr;
}

// ---------------------------------------------------------------------------------
// A small XML reader: elements, attributes and character data, every run of text and
// every attribute value held to checkXml's rules.

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  ///< values with entities resolved
  std::vector<XmlElement> children;
  std::string text;  ///< the character data, entities resolved

  // nullptr tells a missing attribute from an empty one. The pointer refers into this element, so
  // it is good until the element changes or goes away.
  const std::string* attribute(std::string_view key) const {
    for (const auto& a : attributes)
      if (a.first == key) return &a.second;
    return nullptr;
  }
};

// Reads the document front to back, with mAt as the cursor, and ends the process through broken()
// at the first violation. It knows just the XML that the report needs: a comment, CDATA section or
// further declaration fails in name(), and so does markup without a name. The document is held by
// reference and must outlive the reader.
class XmlReader {
 public:
  explicit XmlReader(const std::string& doc) : mDoc(doc) {}

  XmlElement document() {
    static constexpr std::string_view sDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (mDoc.compare(0, sDeclaration.size(), sDeclaration) != 0)
      fail("no XML declaration at the start");
    mAt = sDeclaration.size();
    skipBlanks();
    if (mAt >= mDoc.size() || mDoc[mAt] != '<') fail("no root element");
    XmlElement root = element(0);
    // element() has left mAt just past the root's end tag; from there exactly one line feed may
    // follow.
    if (mDoc.compare(mAt, std::string::npos, "\n") != 0) fail("something follows the root element");
    return root;
  }

 private:
  [[noreturn]] void fail(const char* what) const { broken(what, mDoc); }

  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  static bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }

  void skipBlanks() {
    while (mAt < mDoc.size() && isBlank(mDoc[mAt])) ++mAt;
  }

  std::string name() {
    if (mAt >= mDoc.size() || !isNameStart(mDoc[mAt])) fail("markup without a valid name");
    const std::size_t start = mAt;
    while (mAt < mDoc.size() && isNameChar(mDoc[mAt])) ++mAt;
    return mDoc.substr(start, mAt - start);
  }

  // Called with mAt on the opening '<', returns with mAt just past the element's last '>'. The
  // first loop reads the start tag, the second the content up to the matching end tag.
  XmlElement element(int depth) {
    // The root has depth 0. The limit bounds the recursion when the nesting of a document has gone
    // wrong.
    if (depth > 8) fail("elements nest too deep");
    ++mAt;  // '<'
    XmlElement e;
    e.name = name();
    for (;;) {
      // Remembered so that a missing blank shows: in a="1"b="2" mAt already stands on the b after
      // the first value, and skipBlanks() moves nothing. The comparison waits until both tag ends
      // are ruled out, since those need no blank before them.
      const std::size_t before = mAt;
      skipBlanks();
      if (mAt >= mDoc.size()) fail("the document ends inside a start tag");
      if (mDoc.compare(mAt, 2, "/>") == 0) {
        mAt += 2;
        return e;
      }
      if (mDoc[mAt] == '>') {
        ++mAt;
        break;
      }
      if (mAt == before) fail("attributes without blanks between them");
      std::string key = name();
      skipBlanks();
      if (mAt >= mDoc.size() || mDoc[mAt] != '=') fail("an attribute without '='");
      ++mAt;
      skipBlanks();
      if (mAt >= mDoc.size() || mDoc[mAt] != '"') fail("an attribute value without quotes");
      // The first quote ends the value, as a quote within it must have been written as an entity.
      const std::size_t end = mDoc.find('"', mAt + 1);
      if (end == std::string::npos) fail("an attribute value that does not end");
      std::string value = checkXml(mDoc.substr(mAt + 1, end - mAt - 1), true);
      mAt = end + 1;
      if (e.attribute(key) != nullptr) fail("an attribute given twice");
      e.attributes.emplace_back(std::move(key), std::move(value));
    }
    for (;;) {
      // Text holds its less-than signs as entities, so the next raw one begins an end tag or a
      // child.
      const std::size_t lt = mDoc.find('<', mAt);
      if (lt == std::string::npos) fail("the document ends inside an element");
      // The stretches of text around the children are joined into one string; where they stood
      // between the children is not kept.
      if (lt > mAt) e.text += checkXml(mDoc.substr(mAt, lt - mAt), false);
      mAt = lt;
      if (mDoc.compare(mAt, 2, "</") == 0) {
        mAt += 2;
        // The comparison also does work: name() moves mAt past the end tag's name, which the
        // following lines rely on.
        if (name() != e.name) fail("an end tag that does not match its start tag");
        skipBlanks();
        if (mAt >= mDoc.size() || mDoc[mAt] != '>') fail("an end tag that does not close");
        ++mAt;
        return e;
      }
      // mAt stands on the child's '<', as element() requires, and comes back just behind the
      // child.
      e.children.push_back(element(depth + 1));
    }
  }

  const std::string& mDoc;
  std::size_t mAt = 0;
};

// ---------------------------------------------------------------------------------
// The JUnit report against the run.

class JUnitChecker {
 public:
  // Both arguments are held by reference, so the document must not be refilled while a checker is
  // in use.
  JUnitChecker(const std::string& doc, const std::vector<Result>& results)
      : mDoc(doc), mResults(results) {}

  // `ended` tests have ended; `final` after runEnded, when each family has one suite.
  void check(std::size_t ended, bool final) {
    if (!validUtf8(mDoc)) fail("the JUnit report is not UTF-8");
    if (mDoc.find("]]>") != std::string::npos) fail("the JUnit report holds ]]>");
    // checkXml() sees just text and attribute values; this pass also covers the bytes between
    // them.
    for (const char c : mDoc) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
        fail("the JUnit report holds a control character");
    }
    const XmlElement root = XmlReader(mDoc).document();
    if (root.name != "testsuites") fail("the root is not <testsuites>");
    noStrayText(root);

    // The suites expected: one per stretch of a family while the run goes on, one per
    // family, in the order of first appearance, once it has ended.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> suites;
    // For the families A, B, A the running report has three suites, with tests 0, 1 and 2. The
    // final one has two: A with tests 0 and 2, and B with test 1.
    for (std::size_t i = 0; i < ended; ++i) {
      const std::string& family = mResults[i].family;
      // end() means that no suite fits yet, and a new one is opened below.
      auto it = suites.end();
      if (final) {
        it = std::find_if(suites.begin(), suites.end(),
                          [&](const auto& s) { return s.first == family; });
      } else if (!suites.empty() && suites.back().first == family) {
        it = suites.end() - 1;
      }
      if (it == suites.end()) {
        suites.push_back({family, {}});
        it = suites.end() - 1;
      }
      it->second.push_back(i);
    }
    // The root's totals are compared once the run has ended; before that the counters are checked
    // suite by suite.
    if (final) {
      std::vector<std::size_t> all(ended);
      for (std::size_t i = 0; i < ended; ++i) all[i] = i;
      checkCounters(root, all);
    }
    if (root.children.size() != suites.size()) fail("the report has the wrong number of suites");
    for (std::size_t s = 0; s < suites.size(); ++s) {
      const XmlElement& suite = root.children[s];
      if (suite.name != "testsuite") fail("a child of the root is not <testsuite>");
      const std::string& name = attribute(suite, "name");
      // A family that needed repair reads back differently, so its suite is held to the counters
      // and test cases but not to the name.
      if (xmlCarries(suites[s].first) && name != suites[s].first)
        fail("a suite's name is not its family");
      // Nineteen characters make a date and a time down to the second, with one character between
      // them. The value depends on the clock, so the length is what is compared.
      if (attribute(suite, "timestamp").size() != 19)
        fail("a suite's timestamp is not a date and time");
      checkCounters(suite, suites[s].second);
      if (suite.children.size() != suites[s].second.size())
        fail("a suite holds the wrong number of test cases");
      for (std::size_t k = 0; k < suite.children.size(); ++k)
        checkCase(suite.children[k], mResults[suites[s].second[k]]);
    }
  }

 private:
  [[noreturn]] void fail(const char* what) const { broken(what, mDoc); }

  const std::string& attribute(const XmlElement& e, const char* key) const {
    const std::string* value = e.attribute(key);
    if (value == nullptr) fail("an attribute is missing");
    return *value;
  }

  // Blanks used for layout are accepted between elements. The walk goes down through the children,
  // so one call on the root covers the whole tree.
  void noStrayText(const XmlElement& e) const {
    if (e.name != "system-out" && e.text.find_first_not_of(" \t\r\n") != std::string::npos)
      fail("character data outside <system-out>");
    for (const XmlElement& child : e.children) noStrayText(child);
  }

  // "12.345" has its point at 2 and its size is 6, and 6 - 2 is 4: the point and three digits. As
  // the first character that is no digit must be the point, a sign, "nan" and "inf" are refused
  // too, although the runs hold such durations.
  void checkTime(const std::string& time) const {
    const std::size_t point = time.find('.');
    if (point == 0 || point == std::string::npos || time.size() - point != 4 ||
        time.find_first_not_of("0123456789", point + 1) != std::string::npos ||
        time.find_first_not_of("0123456789") != point)
      fail("a time is not a number with three decimals");
  }

  // Folds the seven statuses into JUnit's counters: a timeout counts as an error and a test not
  // run as skipped, while a flaky one adds to the tests alone. Serves the suites and, at the end,
  // the root.
  void checkCounters(const XmlElement& e, const std::vector<std::size_t>& indices) const {
    unsigned long failures = 0, errors = 0, skipped = 0;
    for (const std::size_t i : indices) {
      switch (mResults[i].status) {
        case Status::FAILED:
          ++failures;
          break;
        case Status::ERROR:
        case Status::TIMEOUT:
          ++errors;
          break;
        case Status::SKIPPED:
        case Status::NOT_RUN:
          ++skipped;
          break;
        case Status::PASSED:
        case Status::FLAKY:
          break;
      }
    }
    if (attribute(e, "tests") != std::to_string(indices.size())) fail("a tests count is wrong");
    if (attribute(e, "failures") != std::to_string(failures)) fail("a failures count is wrong");
    if (attribute(e, "errors") != std::to_string(errors)) fail("an errors count is wrong");
    if (attribute(e, "skipped") != std::to_string(skipped)) fail("a skipped count is wrong");
    checkTime(attribute(e, "time"));
  }

  void checkCase(const XmlElement& c, const Result& r) const {
    if (c.name != "testcase") fail("a child of a suite is not <testcase>");
    if (xmlCarries(r.tag) && attribute(c, "name") != r.tag) fail("the tag does not read back");
    if (xmlCarries(r.family) && xmlCarries(r.group) &&
        attribute(c, "classname") != r.family + "." + r.group)
      fail("the class name is not family.group");
    checkTime(attribute(c, "time"));

    // Walks the children in their fixed order: the properties, an outcome unless the test passed
    // or was flaky, and the log if there is one. A child left over at the end is a failure.
    std::size_t next = 0;
    if (c.children.empty() || c.children[0].name != "properties")
      fail("a test case without <properties>");
    checkProperties(c.children[next++], r);

    const char* outcome = nullptr;
    std::string message = r.message;
    std::string type;
    switch (r.status) {
      case Status::FAILED:
        outcome = "failure";
        break;
      case Status::ERROR:
      case Status::TIMEOUT:
        outcome = "error";
        // A timeout without an error kind is reported under the type "timeout"; an error without
        // one has no type attribute. For a failure type stays empty, so no type may appear there
        // even if the result has an error kind.
        type = r.errorKind.empty() && r.status == Status::TIMEOUT ? "timeout" : r.errorKind;
        break;
      case Status::SKIPPED:
        outcome = "skipped";
        break;
      case Status::NOT_RUN:
        outcome = "skipped";
        // A test not run has to give a reason for being skipped even when its result has none.
        if (message.empty()) message = "not run";
        break;
      case Status::PASSED:
      case Status::FLAKY:
        break;
    }
    if (outcome != nullptr) {
      if (next >= c.children.size() || c.children[next].name != outcome)
        fail("the outcome element is missing");
      const XmlElement& o = c.children[next++];
      if (!o.children.empty()) fail("the outcome element has children");
      const std::string* m = o.attribute("message");
      // The two must agree: an empty message means no attribute, and any other means that it is
      // there, even where repair keeps its text from being compared.
      if (message.empty() != (m == nullptr)) fail("the outcome's message is missing or unexpected");
      if (m != nullptr && xmlCarries(message) && *m != message)
        fail("the message does not read back");
      const std::string* t = o.attribute("type");
      if (type.empty() != (t == nullptr)) fail("the error's type is missing or unexpected");
      if (t != nullptr && xmlCarries(type) && *t != type) fail("the error kind does not read back");
    }
    if (!r.log.empty()) {
      if (next >= c.children.size() || c.children[next].name != "system-out")
        fail("the log is missing");
      const XmlElement& out = c.children[next++];
      if (!out.children.empty()) fail("<system-out> has children");
      std::string expected;
      // The lines are compared joined together, so a single one that needed repair rules out the
      // comparison of the whole log.
      bool comparable = true;
      for (const LogLine& line : r.log) {
        // A line of type 2 is expected as "[WARNING] " and its text; types -1 and 4 come without a
        // prefix.
        if (const char* label = ownLogLabel(line.type)) expected += std::string("[") + label + "] ";
        expected += line.text;
        expected += '\n';
        comparable = comparable && xmlCarries(line.text);
      }
      if (comparable && out.text != expected) fail("the log does not read back");
    }
    if (next != c.children.size()) fail("a test case has unexpected children");
  }

  // Goes by the names it finds: the values of known properties are compared, and other names are
  // passed over. Shortcuts must come in the order of the result. After the loop their number and
  // the flaky mark have to fit as well.
  void checkProperties(const XmlElement& p, const Result& r) const {
    std::size_t shortcuts = 0;
    bool flaky = false;
    for (const XmlElement& property : p.children) {
      if (property.name != "property" || !property.children.empty())
        fail("<properties> holds something else");
      const std::string& name = attribute(property, "name");
      const std::string& value = attribute(property, "value");
      const auto expect = [&](const std::string& wanted, bool comparable) {
        if (comparable && value != wanted) fail("a property does not read back");
      };
      if (name == "status") {
        expect(statusName(r.status), true);
      } else if (name == "weight") {
        expect(std::to_string(r.weight), true);
      } else if (name == "attempts") {
        expect(std::to_string(r.attempts), true);
      } else if (name == "family") {
        expect(r.family, xmlCarries(r.family));
      } else if (name == "group") {
        expect(r.group, xmlCarries(r.group));
      } else if (name == "shortcut") {
        // Has to come before the index is used below, as the result has no entry for a surplus
        // shortcut.
        if (shortcuts >= r.shortcuts.size()) fail("a shortcut too many");
        expect(r.shortcuts[shortcuts], xmlCarries(r.shortcuts[shortcuts]));
        ++shortcuts;
      } else if (name == "flaky") {
        expect("true", true);
        flaky = true;
      }
    }
    if (shortcuts != r.shortcuts.size()) fail("a shortcut is missing");
    // The property has to be there exactly when the test was flaky, so a missing one fails as much
    // as a surplus one.
    if (flaky != (r.status == Status::FLAKY)) fail("the flaky property is wrong");
  }

  const std::string& mDoc;
  const std::vector<Result>& mResults;
};

// ---------------------------------------------------------------------------------
// A small JSON reader for one line: objects, arrays, strings (held to checkJson's
// rules), numbers, true, false and null.

struct JsonValue {
  enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };
  // Says which field holds the value: text for strings, numbers and words, members for an object,
  // items for an array.
  Kind kind = NUL;
  std::string text;  ///< a string's value, or how a number or boolean is spelt
  std::vector<std::pair<std::string, JsonValue>> members;
  std::vector<JsonValue> items;

  // nullptr means that the key is absent, which is not the same as a member whose value is null.
  const JsonValue* member(std::string_view key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

// Reads one line by recursive descent: value() calls itself for members and items, string() hands
// the strings to checkJson(), and a violation ends the process through broken(). The line is held
// by reference and must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& line) : mLine(line) {}

  JsonValue line() {
    skipBlanks();
    JsonValue v = value(0);
    skipBlanks();
    if (mAt != mLine.size()) fail("something follows the JSON value");
    if (v.kind != JsonValue::OBJECT) fail("a JSON line is not an object");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) const { broken(what, mLine); }

  void skipBlanks() {
    while (mAt < mLine.size() &&
           (mLine[mAt] == ' ' || mLine[mAt] == '\t' || mLine[mAt] == '\n' || mLine[mAt] == '\r'))
      ++mAt;
  }

  // Skips blanks even when it then returns false, so a caller can try one character after another.
  bool take(char c) {
    skipBlanks();
    if (mAt < mLine.size() && mLine[mAt] == c) {
      ++mAt;
      return true;
    }
    return false;
  }

  void digits() {
    const std::size_t start = mAt;
    while (mAt < mLine.size() && mLine[mAt] >= '0' && mLine[mAt] <= '9') ++mAt;
    if (mAt == start) fail("a JSON number without digits");
  }

  JsonValue value(int depth) {
    if (depth > 8) fail("JSON nests too deep");
    skipBlanks();
    if (mAt >= mLine.size()) fail("a JSON value is missing");
    JsonValue v;
    const char c = mLine[mAt];
    if (c == '{') {
      ++mAt;
      v.kind = JsonValue::OBJECT;
      if (take('}')) return v;
      // After a comma another key is required, so a trailing comma fails; the items of an array
      // are held to the same rule.
      do {
        skipBlanks();
        if (mAt >= mLine.size() || mLine[mAt] != '"') fail("a JSON key is not a string");
        std::string key = string();
        if (!take(':')) fail("a JSON key without ':'");
        if (v.member(key) != nullptr) fail("a JSON key given twice");
        // value() runs before the pair is built, and std::move() by itself moves nothing, so key
        // is still whole until then.
        v.members.emplace_back(std::move(key), value(depth + 1));
      } while (take(','));
      if (!take('}')) fail("a JSON object does not close");
    } else if (c == '[') {
      ++mAt;
      v.kind = JsonValue::ARRAY;
      if (take(']')) return v;
      do v.items.push_back(value(depth + 1));
      while (take(','));
      if (!take(']')) fail("a JSON array does not close");
    } else if (c == '"') {
      v.kind = JsonValue::STRING;
      v.text = string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::NUMBER;
      const std::size_t start = mAt;
      if (mLine[mAt] == '-') ++mAt;
      // JSON allows no leading zeros: in 012 the 0 is taken as the whole integer part, and the
      // caller then fails on the 1 that is left.
      if (mAt < mLine.size() && mLine[mAt] == '0')
        ++mAt;
      else
        digits();
      if (mAt < mLine.size() && mLine[mAt] == '.') {
        ++mAt;
        digits();
      }
      if (mAt < mLine.size() && (mLine[mAt] == 'e' || mLine[mAt] == 'E')) {
        ++mAt;
        if (mAt < mLine.size() && (mLine[mAt] == '+' || mLine[mAt] == '-')) ++mAt;
        digits();
      }
      // Kept as it is spelt, because the checkers compare the spelling; as a double, ULONG_MAX
      // would lose digits.
      v.text = mLine.substr(start, mAt - start);
    } else {
      for (const char* word : {"true", "false", "null"}) {
        // A word cut short by the end of the line compares unequal, and letters after a full word
        // are left for the caller to refuse.
        if (mLine.compare(mAt, std::strlen(word), word) == 0) {
          v.kind = word[0] == 'n' ? JsonValue::NUL : JsonValue::BOOLEAN;
          v.text = word;
          mAt += std::strlen(word);
          return v;
        }
      }
      fail("not a JSON value");
    }
    return v;
  }

  // A backslash takes the next character with it, so an escaped quote does not end the string. If
  // the line ends in a backslash, mAt lands past the end, which the test after the loop covers.
  std::string string() {
    const std::size_t start = mAt++;
    while (mAt < mLine.size() && mLine[mAt] != '"') mAt += mLine[mAt] == '\\' ? 2 : 1;
    if (mAt >= mLine.size()) fail("a JSON string does not end");
    ++mAt;
    return checkJson(mLine.substr(start, mAt - start));
  }

  const std::string& mLine;
  std::size_t mAt = 0;
};

// ---------------------------------------------------------------------------------
// The JSON lines against the run.

class JsonChecker {
 public:
  explicit JsonChecker(const FuzzRun& run) : mRun(run) {}

  // Expects run_start, a test_start and a test_end per result, then run_end: 2 * total + 2 lines.
  // With two tests, indices 1 and 2 belong to result 0, 3 and 4 to result 1, and 5 ends the run.
  void check(const std::string& content) {
    // With a line feed at the very end, find() below succeeds for each line.
    if (content.empty() || content.back() != '\n')
      broken("the JSON report does not end a line", content);
    std::size_t at = 0, index = 0;
    const std::size_t total = mRun.results.size();
    while (at < content.size()) {
      const std::size_t end = content.find('\n', at);
      // Held in a member so that fail() prints the line at fault and not the whole report.
      mLine.assign(content, at, end - at);
      at = end + 1;
      const JsonValue v = JsonReader(mLine).line();
      if (index == 0) {
        runStart(v);
      } else if (index <= 2 * total) {
        const Result& r = mRun.results[(index - 1) / 2];
        test(v, r, (index - 1) / 2 + 1, index % 2 == 1 ? "test_start" : "test_end");
        if (index % 2 == 0) testEnd(v, r);
      } else if (index == 2 * total + 1) {
        runEnd(v);
      } else {
        fail("a JSON line too many");
      }
      ++index;
    }
    if (index != 2 * total + 2) fail("a JSON line is missing");
  }

 private:
  [[noreturn]] void fail(const char* what) const { broken(what, mLine); }

  // The kind is part of the check: null where a string is due is a failure. The reference points
  // into the object, so it lives as long as the parsed line.
  const JsonValue& member(const JsonValue& object, const char* key, JsonValue::Kind kind) const {
    const JsonValue* v = object.member(key);
    if (v == nullptr) fail("a JSON member is missing");
    if (v->kind != kind) fail("a JSON member has the wrong type");
    return *v;
  }

  // The kind is tested even when the expected text is not valid UTF-8 and its repaired form cannot
  // be compared.
  void string(const JsonValue& v, const std::string& expected) const {
    if (v.kind != JsonValue::STRING) fail("a JSON value is not a string");
    if (jsonCarries(expected) && v.text != expected) fail("a JSON string does not read back");
  }

  // Compares the spelling, so 7.0 fails where 7 is expected.
  void number(const JsonValue& object, const char* key, long long expected) const {
    if (member(object, key, JsonValue::NUMBER).text != std::to_string(expected))
      fail("a JSON number is wrong");
  }

  void strings(const JsonValue& v, const std::vector<std::string>& expected) const {
    if (v.kind != JsonValue::ARRAY || v.items.size() != expected.size())
      fail("a JSON list is wrong");
    for (std::size_t i = 0; i < expected.size(); ++i) string(v.items[i], expected[i]);
  }

  void event(const JsonValue& v, const char* name) const {
    if (member(v, "event", JsonValue::STRING).text != name) fail("a JSON event is out of order");
  }

  // "0.250000" has its point at 1 and its size is 8, and 8 - 1 is 7: the point and six decimals.
  // An exponent is refused even though a run may hold 1e300 seconds.
  void seconds(const JsonValue& v) const {
    const std::string& text = member(v, "seconds", JsonValue::NUMBER).text;
    const std::size_t point = text.find('.');
    if (text[0] == '-' || point == std::string::npos || text.size() - point != 7 ||
        text.find_first_of("eE") != std::string::npos)
      fail("seconds are not a plain number with six decimals");
  }

  void runStart(const JsonValue& v) const {
    event(v, "run_start");
    strings(member(v, "selected", JsonValue::ARRAY), mRun.summary.selectedTags);
    strings(member(v, "tests", JsonValue::ARRAY), mRun.summary.testTags);
  }

  // Shared by test_start and test_end, which name the test with the same members. The index counts
  // from 1, unlike that of the results.
  void test(const JsonValue& v, const Result& r, std::size_t index, const char* name) const {
    event(v, name);
    number(v, "index", static_cast<long long>(index));
    number(v, "total", static_cast<long long>(mRun.results.size()));
    string(member(v, "tag", JsonValue::STRING), r.tag);
    string(member(v, "family", JsonValue::STRING), r.family);
    string(member(v, "group", JsonValue::STRING), r.group);
    number(v, "weight", r.weight);
    strings(member(v, "shortcuts", JsonValue::ARRAY), r.shortcuts);
  }

  void testEnd(const JsonValue& v, const Result& r) const {
    string(member(v, "status", JsonValue::STRING), statusName(r.status));
    seconds(v);
    string(member(v, "message", JsonValue::STRING), r.message);
    // The member has to be there in both cases; null says that there is no error kind.
    if (r.errorKind.empty())
      member(v, "error_type", JsonValue::NUL);
    else
      string(member(v, "error_type", JsonValue::STRING), r.errorKind);
    number(v, "attempts", r.attempts);
    const JsonValue& log = member(v, "log", JsonValue::ARRAY);
    if (log.items.size() != r.log.size()) fail("the JSON log has the wrong number of lines");
    for (std::size_t i = 0; i < r.log.size(); ++i) {
      const JsonValue& line = log.items[i];
      if (line.kind != JsonValue::OBJECT) fail("a JSON log line is not an object");
      // Types with a label are written as a string, the others as a bare number, so the kind of
      // the member changes with the type.
      if (const char* label = ownLogLabel(r.log[i].type))
        string(member(line, "type", JsonValue::STRING), label);
      else
        number(line, "type", r.log[i].type);
      string(member(line, "text", JsonValue::STRING), r.log[i].text);
    }
    // Compared as text because number() takes a long long, which cannot hold ULONG_MAX where long
    // has 64 bits.
    if (member(v, "dropped_log_bytes", JsonValue::NUMBER).text != std::to_string(r.droppedLogBytes))
      fail("the dropped log bytes are wrong");
  }

  void runEnd(const JsonValue& v) const {
    const RunSummary& s = mRun.summary;
    event(v, "run_end");
    const JsonValue& counts = member(v, "counts", JsonValue::OBJECT);
    const std::pair<const char*, int> expected[] = {
        {"passed", s.passed},   {"failed", s.failed},     {"errors", s.errors},
        {"skipped", s.skipped}, {"timeouts", s.timeouts}, {"not_run", s.notRun},
        {"flaky", s.flaky}};
    for (const auto& e : expected) number(counts, e.first, e.second);
    number(v, "score", s.score);
    number(v, "max_score", s.maxScore);
    seconds(v);
    // A reason is set just for runs with a test that did not run, so for the others null is what
    // must stand here.
    if (s.stopReason.empty())
      member(v, "stop_reason", JsonValue::NUL);
    else
      string(member(v, "stop_reason", JsonValue::STRING), s.stopReason);
  }

  const FuzzRun& mRun;
  std::string mLine;
};

// ---------------------------------------------------------------------------------
// The reports' files: one folder for the whole process, the same two names in it for
// every input, removed when the process exits. Without TMPDIR it goes to /dev/shm where
// that is writable: on ext4, a file truncated to nothing and written again starts its
// write-back when it is closed, a disk write per input that costs a third of the speed.

class ReportFolder {
 public:
  ReportFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // Creating files in a folder takes write permission, and reaching them takes search
    // permission, so both are asked for.
    if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK | X_OK) == 0)
      base = "/dev/shm";
    // mkdtemp() replaces the six X in place, hence the pointer into the string itself. The two
    // file paths are put together afterwards, from the final name.
    mDir = base + "/junit_report_fuzz.XXXXXX";
    if (::mkdtemp(&mDir[0]) == nullptr) {
      std::perror("junit_report_fuzzer: cannot create a temporary folder");
      std::abort();
    }
    mJUnit = mDir + "/report.xml";
    mJson = mDir + "/report.jsonl";
    // Set last, when the folder exists and both paths are known, so removeReportFiles() does not
    // meet a half-made one.
    sCurrent = this;
  }
  // A copy's destructor would remove the folder that the original still uses.
  ReportFolder(const ReportFolder&) = delete;
  ReportFolder& operator=(const ReportFolder&) = delete;
  ~ReportFolder() {
    remove();
    sCurrent = nullptr;
  }

  const std::string& junit() const { return mJUnit; }
  const std::string& json() const { return mJson; }

  // The files go first, because rmdir() refuses a folder that still holds something. Results are
  // ignored, so a report that was not yet written is no obstacle.
  void remove() const {
    ::unlink(mJUnit.c_str());
    ::unlink(mJson.c_str());
    ::rmdir(mDir.c_str());
  }

  // Lets broken() reach the folder without calling reportFolder(), which would create one just to
  // delete it. Null before the first report and again after the destructor.
  static const ReportFolder* sCurrent;

 private:
  std::string mDir, mJUnit, mJson;
};

const ReportFolder* ReportFolder::sCurrent = nullptr;

// Created at the first call and destroyed at a normal exit. The escaper checks of the first input
// run before that, so a failure there finds no folder to remove.
ReportFolder& reportFolder() {
  static ReportFolder folder;
  return folder;
}

void removeReportFiles() {
  if (ReportFolder::sCurrent != nullptr) ReportFolder::sCurrent->remove();
}

// Replaces the content of out, whose storage can serve again for the next file. A file that cannot
// be opened or read counts as a broken report, with its path in the message.
void readFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) broken("a report cannot be read back", path);
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) broken("a report cannot be read back", path);
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Takes both reporters through one sequence: open, runStarted, testStarted and testEnded for each
// result, runEnded. The files are read back from disk in between, so what a reporter still holds
// in memory counts as missing.
void checkReports(const FuzzRun& run) {
  const ReportFolder& folder = reportFolder();
  JUnitReport junit(folder.junit());
  JsonReport json(folder.json());
  Reporter* const reporters[] = {&junit, &json};
  for (Reporter* reporter : reporters) {
    std::string error;
    if (!reporter->open(error)) broken("a report does not open", error);
  }
  for (Reporter* reporter : reporters) reporter->runStarted(run.summary);

  // Static, so that its storage is reused from input to input.
  static std::string content;
  const int total = static_cast<int>(run.results.size());
  for (int i = 0; i < total; ++i) {
    for (Reporter* reporter : reporters) reporter->testStarted(run.results[i], i + 1, total);
    for (Reporter* reporter : reporters) reporter->testEnded(run.results[i], i + 1, total);
    // The JUnit file is a complete report after every test.
    readFile(folder.junit(), content);
    JUnitChecker(content, run.results).check(static_cast<std::size_t>(i + 1), false);
  }
  for (Reporter* reporter : reporters) reporter->runEnded(run.summary);

  // The JUnit file is read anew, since its families are now merged and its root carries totals.
  // The JSON file is read here for the first time, once run_end should be in it.
  readFile(folder.junit(), content);
  JUnitChecker(content, run.results).check(run.results.size(), true);
  readFile(folder.json(), content);
  JsonChecker(run).check(content);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#endif

// Tries the escapers on the raw input before the reports, so a fault in them shows with the short
// output and not inside a whole document. broken() does not return, so reaching the 0 means that
// the input passed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text, attribute, json;
  Orvane::Runner::Detail::appendXmlText(text, input);
  Orvane::Runner::Detail::appendXmlAttribute(attribute, input);
  Orvane::Runner::Detail::appendJsonString(json, input);
  // Well-formed output is demanded for whatever bytes come in; equality with the input is asked
  // further down, just where no repair was due.
  const std::string fromText = checkXml(text, false);
  const std::string fromAttribute = checkXml(attribute, true);
  const std::string fromJson = checkJson(json);
  if (needsNoRepair(input)) {
    if (fromText != input) broken("XML text does not read back", text);
    if (fromAttribute != input) broken("XML attribute does not read back", attribute);
  }
  if (validUtf8(input) && fromJson != input) broken("JSON does not read back", json);

  checkReports(runFrom(input));
  return 0;
}
