/*
 * Checks two ways of escaping text with tables of input and expected output. escapeString rewrites
 * five characters and leaves all other bytes alone; escapeControls rewrites control characters,
 * including the C1 range, but keeps quotes, backslashes and the remaining UTF-8 text.
 */
#include <orvane/utils/StringUtils.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Orvane::TestSupport {
namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

// A backslash followed by the letter n becomes two backslashes and n, so it stays distinct from an
// escaped line feed.
const EscapeCase sEscapeCases[] = {
    {"Empty", "", ""},
    {"Plain", "C:/design/run 1.tov", "C:/design/run 1.tov"},
    {"TabQuoteBackslash", "a\tb\"c\\d", "a\\tb\\\"c\\\\d"},
    {"LineBreaks", "one\ntwo\r\n", "one\\ntwo\\r\\n"},
    {"OnlySpecials", "\"\\\t\n\r", "\\\"\\\\\\t\\n\\r"},
    {"BackslashBeforeLetter", "\\n", "\\\\n"},
    {"OtherControlsAndHighBytesUnchanged", std::string("\x01\x1b\x7f\xc3\xa9\0z", 7),
     std::string("\x01\x1b\x7f\xc3\xa9\0z", 7)},
    {"SingleQuoteUnchanged", "it's", "it's"},
};

class EscapeStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeStringTest, EscapesExactlyTheFiveCharacters) {
  EXPECT_EQ(Utils::escapeString(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeStringTest, ::testing::ValuesIn(sEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In UTF-8 the C1 controls are c2 80 to c2 9f, so c2 a0, the no-break space, stays. The 80 in e2
// 80 9c is part of a whole character and stays too, but in the broken e2 80 it is escaped. Some
// literals are split in two because a hex escape would otherwise swallow the digits "31" after it.
const EscapeCase sControlCases[] = {
    {"Plain", "t1 group/x \"q\" \\", "t1 group/x \"q\" \\"},
    {"NamedEscapes", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
    {"TerminalTitleSequence", "\x1b]0;x\x07", "\\x1b]0;x\\x07"},
    {"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
    {"Utf8Unchanged", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
    {"LastControlBeforeSpace", "\x1f ", "\\x1f "},
    // U+009B is CSI to a terminal that reads C1 controls, as is the byte 0x9b alone.
    {"C1AsUtf8", "a\xc2\x9b" "31mb\xc2\x80", "a\\xc2\\x9b" "31mb\\xc2\\x80"},
    {"C1AsLoneByte", "a\x9b" "31m", "a\\x9b" "31m"},
    {"NoBreakSpaceAndOthersStay", "\xc2\xa0\xe2\x80\xa6\xf0\x9f\x98\x80", "\xc2\xa0\xe2\x80\xa6\xf0\x9f\x98\x80"},
    {"ContinuationBytesOfUtf8Stay", "\xe2\x80\x9c", "\xe2\x80\x9c"},
    {"BrokenSequenceEscapesItsC1Byte", "\xe2\x80", "\xe2\\x80"},
    {"Latin1ByteAloneStays", "caf\xe9", "caf\xe9"},
};

class EscapeControlsTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, ShowsEveryControlCharacterAsAnEscape) {
  EXPECT_EQ(Utils::escapeControls(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeControlsTest, ::testing::ValuesIn(sControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
