/*
 * Merges several JUnit reports into one, joining suites that share a name and adding up their
 * counts. Each input is read whole into memory; a Reader then checks it while moving one position,
 * mPos, forward through the text, and yields Suites whose test cases are slices of that text.
 * mergeJUnit gathers the suites by name and writes the slices back unchanged inside newly written
 * suite and root elements. The slices point into the input texts, so those must stay in place
 * until the output string is built. The first error in any input ends the merge before the output
 * is replaced.
 */
#include "JUnitMerge.h"

#include "OutputFile.h"

#include <orvane/runner/detail/Utf8.h>
#include <orvane/runner/detail/XmlText.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace OrvaneReport {

namespace {

bool isXmlChar(unsigned long code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Pads to at least four hex digits, so 0x1F gives U+001F. The longest name for a code point in
// range, U+10FFFF, takes 8 characters and a NUL, which fits the buffer.
std::string codePointName(unsigned long code) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04lX", code);
  return name;
}

struct Attribute {
  std::string name;
  std::string raw;  // as written, entities and all
};

struct Tag {
  std::string name;
  std::vector<Attribute> attributes;
  bool empty = false;  // <name ... />
  // Offset of the tag's '<' in the report text; readCase cuts the whole test case out of the text
  // from here.
  std::size_t start = 0;
};

// The name is held decoded, because it is the key for merging and is escaped again on output. The
// timestamp is held as written in the report and goes out the same way. The counts and seconds are
// added up from the test cases; a suite's own count attributes are not read.
struct Suite {
  std::string name;
  std::string timestamp;
  unsigned long tests = 0, failures = 0, errors = 0, skipped = 0;
  double seconds = 0;
  // Views into the report's text, not copies: they dangle once that string is destroyed, moved or
  // changed.
  std::vector<std::string_view> cases;
};

// One pass over one report. Every method returns false once `error` is set.
class Reader {
 public:
  Reader(const std::string& file, std::string_view text) : mFile(file), mText(text) {}

  // Fills `suites` in document order. On failure it may already hold the suites read before the
  // error, so the caller must discard them.
  bool read(std::vector<Suite>& suites) {
    if (!checkCharacters()) return false;
    skipBlanks();
    if (mText.substr(mPos, 5) == "<?xml") {
      const std::size_t end = mText.find("?>", mPos);
      if (end == std::string_view::npos) return truncated("the XML declaration");
      mPos = end + 2;
    }
    skipBlanks();
    if (atEnd()) return fail("empty: no <testsuites> element");
    Tag root;
    if (!startTag(root)) return false;
    if (root.name != "testsuites")
      return fail("not a JUnit report of the runner: the root element is <" + root.name + ">, not <testsuites>");
    // The runner gives the root its counts as the run ends: a report without them was
    // left by a run that was killed, and its last test may be missing.
    if (find(root, "tests") == nullptr)
      return fail("cut off: the run that wrote it did not end, or could not finish the report "
                  "(<testsuites> has no counts)");
    // A self-closed root that has its counts is a complete report of no suites and adds nothing to
    // the merge.
    if (!root.empty) {
      for (;;) {
        skipBlanks();
        if (atEnd()) return truncated("<testsuites>");
        if (closing("testsuites")) break;
        Tag tag;
        if (!startTag(tag)) return false;
        if (tag.name != "testsuite") return unexpected(tag, "testsuites");
        Suite suite;
        if (!readSuite(tag, suite)) return false;
        suites.push_back(std::move(suite));
      }
    }
    skipBlanks();
    if (!atEnd()) return fail("text after the end of <testsuites>");
    return true;
  }

  const std::string& error() const { return mError; }

 private:
  // The test cases are copied as they were written, so a character that XML 1.0 does
  // not allow would make the merged file unreadable. The runner escapes every such
  // character, so only a foreign or damaged file holds one raw.
  bool checkCharacters() {
    using Orvane::Runner::Detail::decodeUtf8;
    // Read as unsigned bytes, because a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto* const begin = reinterpret_cast<const unsigned char*>(mText.data());
    const auto* const end = begin + mText.size();
    for (const unsigned char* p = begin; p < end;) {
      if (*p >= 0x20 && *p < 0x80) {
        ++p;
        continue;
      }
      // Set before each check that can fail, because fail() works out the line number from mPos.
      mPos = static_cast<std::size_t>(p - begin);
      if (*p < 0x80) {
        if (!isXmlChar(*p))
          return fail("the control character " + hexBytes(p, 1) + ", which XML does not allow");
        ++p;
        continue;
      }
      const Orvane::Runner::Detail::Utf8Char u = decodeUtf8(p, end);
      if (!u.valid) return fail("bytes that are not UTF-8: " + hexBytes(p, u.length));
      if (!isXmlChar(u.codePoint))
        return fail("the character " + codePointName(u.codePoint) + ", which XML does not allow");
      p += u.length;
    }
    // The check used mPos for its error positions; parsing has to start again from the first byte.
    mPos = 0;
    return true;
  }

  static std::string hexBytes(const unsigned char* p, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", p[i]);
      out += escape;
    }
    return out;
  }

  bool readSuite(const Tag& tag, Suite& suite) {
    const Attribute* name = find(tag, "name");
    if (name == nullptr) return fail("a <testsuite> without a name");
    decode(name->raw, suite.name);
    if (const Attribute* stamp = find(tag, "timestamp")) suite.timestamp = stamp->raw;
    // A self-closed suite has no cases but is still kept, and appears in the merged file with zero
    // counts.
    if (tag.empty) return true;
    for (;;) {
      skipBlanks();
      if (atEnd()) return truncated("<testsuite>");
      if (closing("testsuite")) return true;
      Tag child;
      if (!startTag(child)) return false;
      if (child.name != "testcase") return unexpected(child, "testsuite");
      if (!readCase(child, suite)) return false;
    }
  }

  bool readCase(const Tag& tag, Suite& suite) {
    if (find(tag, "name") == nullptr || find(tag, "classname") == nullptr)
      return fail("a <testcase> without a name or a classname");
    const Attribute* time = find(tag, "time");
    if (time == nullptr) return fail("a <testcase> without a time");
    char* end = nullptr;
    const double seconds = std::strtod(time->raw.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5s" leaves `end` at the 's' and is
    // refused. It also accepts "nan" and "inf", either of which would spoil every sum it entered,
    // hence the isfinite test.
    if (time->raw.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
      return fail("a <testcase> time that is not a number");
    ++suite.tests;
    suite.seconds += seconds;
    bool outcome = false;
    if (!tag.empty) {
      for (;;) {
        // Unlike the suite and root levels, which allow blanks alone between elements, a test case
        // may hold loose text. skipText returns nothing, so a bad entity shows only in mError.
        skipText();
        if (!mError.empty()) return false;
        if (atEnd()) return truncated("<testcase>");
        if (closing("testcase")) break;
        Tag child;
        if (!startTag(child)) return false;
        if (child.name == "failure" || child.name == "error" || child.name == "skipped") {
          // With at most one outcome per case, failures, errors and skipped together never exceed
          // the number of tests.
          if (outcome) return fail("a <testcase> with two outcomes");
          outcome = true;
          ++(child.name == "failure" ? suite.failures : child.name == "error" ? suite.errors : suite.skipped);
          if (!child.empty && !textUntil(child.name)) return false;
        } else if (child.name == "system-out" || child.name == "system-err") {
          if (!child.empty && !textUntil(child.name)) return false;
        } else if (child.name == "properties") {
          if (!child.empty && !readProperties()) return false;
        } else {
          return unexpected(child, "testcase");
        }
      }
    }
    // mPos now stands just past the end tag, or past "/>" for a self-closed case, so the slice is
    // the complete element with its children. It is stored after all checks have passed.
    suite.cases.push_back(mText.substr(tag.start, mPos - tag.start));
    return true;
  }

  bool readProperties() {
    for (;;) {
      skipBlanks();
      if (atEnd()) return truncated("<properties>");
      if (closing("properties")) return true;
      Tag property;
      if (!startTag(property)) return false;
      if (property.name != "property" || !property.empty) return unexpected(property, "properties");
    }
  }

  // Character data up to the end tag of `name`; no markup inside.
  bool textUntil(const std::string& name) {
    skipText();
    if (!mError.empty()) return false;
    if (atEnd()) return truncated("<" + name + ">");
    if (closing(name)) return true;
    return fail("markup inside <" + name + ">");
  }

  // Stops at the next '<', at the end of the text, or at a bad entity with mError set. Callers
  // must test mError first, as the position alone does not tell these apart.
  void skipText() {
    while (!atEnd() && mText[mPos] != '<') {
      if (mText[mPos] == '&' && !entity()) return;
      ++mPos;
    }
  }

  // At '&': a known entity or a character reference, ending in ';'.
  bool entity() {
    const std::size_t end = mText.find(';', mPos);
    const std::string_view name = end == std::string_view::npos ? std::string_view() : mText.substr(mPos + 1, end - mPos - 1);
    bool known = name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
    unsigned long code = 0;  // of a character reference; stops growing past U+10FFFF
    if (!known && name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      // At least one digit is required: the names "#" and "#x" are refused, while "#9" and "#x9"
      // pass. Only a lower-case x marks hexadecimal; in "#X41" the X counts as a bad digit.
      known = name.size() > (hex ? 2u : 1u);
      for (std::size_t i = hex ? 2 : 1; known && i < name.size(); ++i) {
        const char c = name[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) {
          known = false;
          break;
        }
        // "#x41" goes 4, then 4 * 16 + 1 = 65. The cap is the first value past the Unicode range,
        // and 16 times it plus 15 still fits 32 bits, so a long run of digits cannot wrap round to
        // a valid character.
        code = std::min(code * (hex ? 16 : 10) + static_cast<unsigned long>(digit), 0x110000UL);
      }
      if (known && !isXmlChar(code))
        return fail(code > 0x10FFFF ? "a character reference beyond U+10FFFF"
                                    : "a character reference to " + codePointName(code) +
                                          ", which XML does not allow");
    }
    if (!known) {
      // With no ';' in the rest of the text and fewer than 12 bytes left, the reference is
      // reported as cut by the end of the file rather than as malformed.
      if (end == std::string_view::npos && mText.size() - mPos < 12) return truncated("an entity");
      return fail("a broken entity reference");
    }
    // Leaves mPos on the ';', not after it; the loops in skipText and startTag step over it with
    // their own increment.
    mPos = end;
    return true;
  }

  // Reads one start tag at mPos and leaves mPos behind its '>' or "/>". Every reference in the
  // attribute values goes through entity() here, which decode() later relies on.
  bool startTag(Tag& tag) {
    tag.start = mPos;
    if (atEnd() || mText[mPos] != '<') return fail("text where an element was expected");
    if (mText.substr(mPos, 2) == "<!" || mText.substr(mPos, 2) == "<?")
      return fail("a comment, CDATA section or processing instruction, which the runner never writes");
    ++mPos;
    if (!name(tag.name)) return false;
    for (;;) {
      // Remembered to see whether skipBlanks moved: a second attribute directly after a closing
      // quote, as in a="1"b="2", is refused.
      const std::size_t before = mPos;
      skipBlanks();
      if (atEnd()) return truncated("the start tag of <" + tag.name + ">");
      if (mText[mPos] == '>') {
        ++mPos;
        return true;
      }
      if (mText.substr(mPos, 2) == "/>") {
        mPos += 2;
        tag.empty = true;
        return true;
      }
      if (mPos == before) return fail("no blank before an attribute of <" + tag.name + ">");
      Attribute attribute;
      if (!name(attribute.name)) return false;
      if (atEnd()) return truncated("the start tag of <" + tag.name + ">");
      // The equals sign and a double quote must follow the name directly; single quotes and blanks
      // around the sign are refused.
      if (mText.substr(mPos, 2) != "=\"") return fail("an attribute of <" + tag.name + "> without =\"");
      mPos += 2;
      const std::size_t valueStart = mPos;
      while (!atEnd() && mText[mPos] != '"') {
        if (mText[mPos] == '<') return fail("'<' inside an attribute value");
        if (mText[mPos] == '&' && !entity()) return false;
        ++mPos;
      }
      if (atEnd()) return truncated("an attribute of <" + tag.name + ">");
      attribute.raw = std::string(mText.substr(valueStart, mPos - valueStart));
      ++mPos;
      for (const Attribute& other : tag.attributes)
        if (other.name == attribute.name) return fail("the attribute " + attribute.name + " twice");
      tag.attributes.push_back(std::move(attribute));
    }
  }

  bool name(std::string& out) {
    const std::size_t start = mPos;
    while (!atEnd()) {
      const char c = mText[mPos];
      // Digits, '.' and ':' are allowed after the first character, not as the first. Letters
      // outside ASCII end the name.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
                      (mPos > start && ((c >= '0' && c <= '9') || c == '.' || c == ':'));
      if (!ok) break;
      ++mPos;
    }
    if (mPos == start) return atEnd() ? truncated("a name") : fail("a name was expected");
    out = std::string(mText.substr(start, mPos - start));
    return true;
  }

  // Consumes the end tag of `name` and returns true. False has two meanings: something else stands
  // here and nothing was consumed, or the end tag is wrong or cut and mError is set. Callers need
  // not tell them apart: they go on to startTag or fail, which also fails on an end tag, and the
  // first message is kept.
  bool closing(const std::string& name) {
    const std::string end = "</" + name;
    if (mText.substr(mPos, end.size()) != end) {
      if (mText.substr(mPos, 2) == "</" || (mText.size() - mPos < end.size() && end.compare(0, mText.size() - mPos, mText.substr(mPos)) == 0)) {
        if (mText.size() - mPos < end.size() + 1) {
          truncated("<" + name + ">");
          return false;
        }
        fail("</" + name + "> expected");
      }
      return false;
    }
    std::size_t at = mPos + end.size();
    while (at < mText.size() && (mText[at] == ' ' || mText[at] == '\t' || mText[at] == '\n' || mText[at] == '\r')) ++at;
    if (at >= mText.size()) {
      truncated("<" + name + ">");
      return false;
    }
    // The prefix comparison alone would take a testsuites end tag for that of testsuite; the 's'
    // found here instead of '>' exposes it.
    if (mText[at] != '>') {
      fail("</" + name + "> expected");
      return false;
    }
    mPos = at + 1;
    return true;
  }

  // Precondition: `raw` comes from an attribute that startTag accepted. Each '&' then has its ';'
  // and a known name or valid number, so the search for ';' succeeds and ref[1] exists for a
  // character reference.
  static void decode(const std::string& raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const std::size_t end = raw.find(';', i);
      const std::string ref = raw.substr(i + 1, end - i - 1);
      i = end;
      if (ref == "lt") out += '<';
      else if (ref == "gt") out += '>';
      else if (ref == "amp") out += '&';
      else if (ref == "quot") out += '"';
      else if (ref == "apos") out += '\'';
      else {
        // entity() has refused every reference to a code point that is not a character.
        const unsigned long code = ref[1] == 'x' ? std::strtoul(ref.c_str() + 2, nullptr, 16) : std::strtoul(ref.c_str() + 1, nullptr, 10);
        // Encodes the code point as UTF-8 in one to four bytes. 0xE9 takes the two-byte form: 0xC0
        // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      }
    }
  }

  // The result points into `tag` and is valid as long as its attributes are not changed; nullptr
  // when the attribute is absent.
  static const Attribute* find(const Tag& tag, const char* name) {
    for (const Attribute& attribute : tag.attributes)
      if (attribute.name == name) return &attribute;
    return nullptr;
  }

  void skipBlanks() {
    while (!atEnd() && (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' || mText[mPos] == '\r')) ++mPos;
  }
  bool atEnd() const { return mPos >= mText.size(); }

  // Counts the line feeds before mPos, starting from 1. This rescans the text, but fail() calls it
  // just for the first error.
  int line() const {
    int n = 1;
    for (std::size_t i = 0; i < mPos && i < mText.size(); ++i) n += mText[i] == '\n';
    return n;
  }
  // Keeps the first message, since later failures are mostly consequences of it while the callers
  // unwind. Returning false lets a caller report and leave in one statement.
  bool fail(const std::string& what) {
    if (mError.empty()) mError = quoted(mFile) + ", line " + std::to_string(line()) + ": " + what;
    return false;
  }
  bool truncated(const std::string& inside) {
    return fail("truncated: the file ends inside " + inside);
  }
  bool unexpected(const Tag& tag, const char* parent) {
    return fail("not a JUnit report of the runner: <" + tag.name + "> inside <" + parent + ">");
  }

  std::string mFile;
  std::string_view mText;
  std::size_t mPos = 0;
  std::string mError;
};

void appendCounts(std::string& out, unsigned long tests, unsigned long failures, unsigned long errors,
                  unsigned long skipped, double seconds) {
  char time[64];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  out += " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
         std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + time + "\"";
}

}  // namespace

// With no inputs it writes a valid report with zero counts. The root counts written here are also
// what Reader demands, so they mark the merged file as complete.
bool mergeJUnit(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
  // The inputs stay in memory until the merged file is written: the test cases are
  // copied from them as they were written, never re-serialised.
  std::vector<std::string> texts(inputs.size());
  std::vector<Suite> merged;
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // `texts` got its full size beforehand, so its strings never move while suites from earlier
    // inputs hold views into them.
    if (!readFile(inputs[i], texts[i], error)) return false;
    std::vector<Suite> suites;
    Reader reader(inputs[i], texts[i]);
    if (!reader.read(suites)) {
      error = reader.error();
      return false;
    }
    for (Suite& suite : suites) {
      // The map holds indexes, not pointers, because `merged` may reallocate as it grows.
      // merged.size() is the place a new suite is about to take; for a known name the entry stays
      // unchanged and `added` is false. Suites thus keep the order of first appearance, and equal
      // names within one report are joined as well.
      const auto [at, added] = byName.emplace(suite.name, merged.size());
      if (added) {
        merged.push_back(std::move(suite));
        continue;
      }
      Suite& into = merged[at->second];
      // ISO 8601 local times of one run compare as text; the earliest start wins.
      if (into.timestamp.empty() || (!suite.timestamp.empty() && suite.timestamp < into.timestamp))
        into.timestamp = suite.timestamp;
      into.tests += suite.tests;
      into.failures += suite.failures;
      into.errors += suite.errors;
      into.skipped += suite.skipped;
      into.seconds += suite.seconds;
      // Appends the views, not the text, so cases follow the order of the inputs. Cases with equal
      // names are all kept.
      into.cases.insert(into.cases.end(), suite.cases.begin(), suite.cases.end());
    }
  }

  // Summed from the merged suites, so the root's counts always agree with those below it. The time
  // is the sum of case times, which for reports of parallel runs can exceed the elapsed time.
  unsigned long tests = 0, failures = 0, errors = 0, skipped = 0;
  double seconds = 0;
  for (const Suite& suite : merged) {
    tests += suite.tests;
    failures += suite.failures;
    errors += suite.errors;
    skipped += suite.skipped;
    seconds += suite.seconds;
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  appendCounts(out, tests, failures, errors, skipped, seconds);
  out += ">\n";
  for (const Suite& suite : merged) {
    out += "<testsuite name=\"";
    Orvane::Runner::Detail::appendXmlAttribute(out, suite.name);
    out += '"';
    // Needs no escaping: the value is still in its written form, and startTag let neither a double
    // quote nor '<' into it.
    if (!suite.timestamp.empty()) out += " timestamp=\"" + suite.timestamp + "\"";
    appendCounts(out, suite.tests, suite.failures, suite.errors, suite.skipped, suite.seconds);
    out += ">\n";
    for (const std::string_view& text : suite.cases) {
      out += ' ';
      out += text;
      out += '\n';
    }
    out += "</testsuite>\n";
  }
  out += "</testsuites>\n";
  return replaceFile(output, out, error);
}

}  // namespace OrvaneReport
