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

const EscapeCase sControlCases[] = {
    {"Plain", "t1 group/x \"q\" \\", "t1 group/x \"q\" \\"},
    {"NamedEscapes", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
    {"TerminalTitleSequence", "\x1b]0;x\x07", "\\x1b]0;x\\x07"},
    {"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
    {"Utf8Unchanged", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
    {"LastControlBeforeSpace", "\x1f ", "\\x1f "},
};

class EscapeControlsTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTest, ShowsEveryControlCharacterAsAnEscape) {
  EXPECT_EQ(Utils::escapeControls(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeControlsTest, ::testing::ValuesIn(sControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
