/*
 * Converts lists of strings to Perl arrays and reads them back to see that number, order and bytes
 * are kept. The interpreter must exist and have its context set before the conversion, and the
 * array is released while it is still alive.
 */
#include <orvane/invksvc/PerlScript.h>
#include <orvane/utils/PerlConversion.h>

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "PerlArrayProbe.h"

namespace Orvane::TestSupport {
namespace {

struct ConversionCase {
  const char* name;
  std::list<std::string> strings;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

// The strings with a NUL are given their length, since a plain literal would end at the first NUL.
// The repeated "a" shows that duplicates stay.
const ConversionCase sConversionCases[] = {
    {"Empty", {}},
    {"One", {"alpha"}},
    {"OrderKept", {"c", "a", "b", "a"}},
    {"EmptyStrings", {"", "x", ""}},
    {"EmbeddedNul", {std::string("a\0b", 3), std::string("\0", 1)}},
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ArrayHoldsEveryStringInOrder) {
  InvkSvc::PerlScript perl;
  perl.setContext();
  AV* array = Utils::convertStringList_STL2Perl(GetParam().strings);
  ASSERT_NE(array, nullptr);
  const std::vector<std::string> wanted(GetParam().strings.begin(), GetParam().strings.end());
  EXPECT_EQ(arrayElements(array), wanted);
  releaseArray(array);
}

INSTANTIATE_TEST_SUITE_P(Lists, ConversionTest, ::testing::ValuesIn(sConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
