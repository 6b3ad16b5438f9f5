// The escapers behind the JUnit and JSON reports, on the inputs that break naive ones.
#include <orvane/runner/detail/JsonText.h>
#include <orvane/runner/detail/XmlText.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Orvane::TestSupport {
namespace {

using Runner::Detail::appendJsonString;
using Runner::Detail::appendXmlAttribute;
using Runner::Detail::appendXmlText;

// A macro rather than a constant, so that it joins neighbouring literals: "a" R "z" is one string.
// Keep a space between R and a following quote, since R"z" would start a raw string literal.
#define R "\xEF\xBF\xBD"  // U+FFFD

// One input with the exact output expected from each of the three escapers. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits and underscores.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string xmlText;
  std::string xmlAttribute;
  std::string json;  ///< without the quotes
};

// GoogleTest finds this through the argument's namespace and prints the name in a failure, not the
// raw bytes of the struct.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class ReportEscapingTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ReportEscapingTest, EscapesForEachFormat) {
  const EscapeCase& c = GetParam();
  // The prefix shows that the escapers append to the string they are given and leave its earlier
  // content alone.
  std::string text = "<kept>", attribute = "<kept>", json = "<kept>";
  appendXmlText(text, c.input);
  appendXmlAttribute(attribute, c.input);
  appendJsonString(json, c.input);
  EXPECT_EQ(text, "<kept>" + c.xmlText);
  EXPECT_EQ(attribute, "<kept>" + c.xmlAttribute);
  // appendJsonString writes the surrounding quotes itself, while the attribute escaper leaves them
  // to its caller.
  EXPECT_EQ(json, "<kept>\"" + c.json + "\"");
}

// Malformed UTF-8 costs one replacement per maximal valid prefix: E2 82 before "x" could have been
// completed, so it yields one, while C0 can start no sequence, so C0 AF yields two. Controls
// passes its length because the string starts with a NUL, which would otherwise end it.
const EscapeCase sEscapeCases[] = {
    {"Plain", "abc 123", "abc 123", "abc 123", "abc 123"},
    {"Empty", "", "", "", ""},
    {"Markup", "a<b>&\"'c", "a&lt;b&gt;&amp;\"'c", "a&lt;b&gt;&amp;&quot;'c", "a<b>&\\\"'c"},
    {"CdataEnd", "x]]>y", "x]]&gt;y", "x]]&gt;y", "x]]>y"},
    {"LineBreaksAndTab", "a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d", "a\\tb\\nc\\rd"},
    {"Controls", std::string("\x00\x01\x1b\x1f", 4), "\\x00\\x01\\x1b\\x1f", "\\x00\\x01\\x1b\\x1f",
     "\\u0000\\u0001\\u001b\\u001f"},
    {"BackspaceAndFormFeed", "\b\f", "\\x08\\x0c", "\\x08\\x0c", "\\b\\f"},
    {"Backslash", "a\\b", "a\\b", "a\\b", "a\\\\b"},
    {"Delete", "\x7f", "\x7f", "\x7f", "\x7f"},
    {"ValidUtf8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"LoneContinuation", "a\x80z", "a" R "z", "a" R "z", "a" R "z"},
    {"Overlong", "\xC0\xAF", R R, R R, R R},
    {"OverlongThreeBytes", "\xE0\x80\xAF", R R R, R R R, R R R},
    {"CutSequence", "\xE2\x82x", R "x", R "x", R "x"},
    {"CutAtTheEnd", "x\xF0\x9F\x98", "x" R, "x" R, "x" R},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80", R R R R, R R R R, R R R R},
    {"FiveByteForm", "\xF8\x88\x80\x80\x80", R R R R R, R R R R R, R R R R R},
    {"Surrogate", "\xED\xA0\x80", "\\uD800", "\\uD800", R},
    {"LowSurrogate", "\xED\xBF\xBF", "\\uDFFF", "\\uDFFF", R},
    {"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\uFFFE\\uFFFF", "\\uFFFE\\uFFFF",
     "\xEF\xBF\xBE\xEF\xBF\xBF"},
    {"LastBmpCharacters", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF",
     "\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReportEscapingTest, ::testing::ValuesIn(sEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

#undef R

}  // namespace
}  // namespace Orvane::TestSupport
