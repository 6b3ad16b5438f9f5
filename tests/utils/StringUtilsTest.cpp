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

}  // namespace
}  // namespace Orvane::TestSupport
