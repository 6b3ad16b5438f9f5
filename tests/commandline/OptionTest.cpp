/*
 * Tests a single Option with no parser involved: what its constructors set, which argument kind
 * each setter chooses, that setters return the option itself, and how handle() reaches a handler.
 * Two tables drive the construction and kind tests, each entry pairing a small lambda that builds
 * or changes an option with the values the getters must then report. The handler tests pass a
 * probe through the option's untyped data pointer; it records each call and supplies the verdict
 * that handle() has to return.
 */
#include <orvane/commandline/Option.h>
#include <orvane/logs/Log.h>

#include "support/RecordingListener.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::CommandLine {
namespace {

// make builds a fresh Option for each test. The other fields are the expected getter results, with
// 0 and "" for a name that was not given.
struct ConstructionCase {
  const char* name;
  Option (*make)();
  char shortName;
  const char* longName;
  int kind;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.name; }

const ConstructionCase sConstructionCases[] = {
    {"BothNames", [] { return Option('t', "tag", 1); }, 't', "tag", 1},
    {"ShortOnly", [] { return Option('v', 0); }, 'v', "", 0},
    {"LongOnly", [] { return Option(std::string("count"), 2); }, 0, "count", 2},
    {"LongKind", [] { return Option('n', "number", 3); }, 'n', "number", 3},
};

class OptionConstructionTest : public ::testing::TestWithParam<ConstructionCase> {};

TEST_P(OptionConstructionTest, TakesNamesAndKindAndLeavesTheRestEmpty) {
  const ConstructionCase& c = GetParam();
  Option option = c.make();
  EXPECT_EQ(option.getShortName(), c.shortName);
  EXPECT_EQ(option.getLongName(), c.longName);
  EXPECT_EQ(option.getArgKind(), c.kind);
  // The predicates follow from the kind: for kind 1 usesArg() is true while the int and long
  // checks are false, and for kind 0 all three are false.
  EXPECT_EQ(option.usesArg(), c.kind != 0);
  EXPECT_EQ(option.usesIntArg(), c.kind == 2);
  EXPECT_EQ(option.usesLongArg(), c.kind == 3);
  EXPECT_EQ(option.getStringArg(), "");
  EXPECT_EQ(option.getDescription(), "");
  EXPECT_EQ(option.getArgDescription(), "");
  // No handler yet: every occurrence is accepted.
  EXPECT_TRUE(option.handle(nullptr));
}

// The returned string becomes part of the test name, so gtest needs case names that are unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Constructors, OptionConstructionTest,
                         ::testing::ValuesIn(sConstructionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  const char* name;
  void (*apply)(Option& option);
  int kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Storing a value picks the kind just as the use calls do: setIntArg(-4) alone gives kind 2.
// LastWins goes from 3 to 2, so a later kind replaces the earlier one. SetLong needs a long wider
// than 32 bits.
const KindCase sKindCases[] = {
    {"UseString", [](Option& o) { o.useStringArg(); }, 1},
    {"UseInt", [](Option& o) { o.useIntArg(); }, 2},
    {"UseLong", [](Option& o) { o.useLongArg(); }, 3},
    {"SetString", [](Option& o) { o.setStringArg("s"); }, 1},
    {"SetInt", [](Option& o) { o.setIntArg(-4); }, 2},
    {"SetLong", [](Option& o) { o.setLongArg(1L << 40); }, 3},
    {"LastWins", [](Option& o) { o.useLongArg().useIntArg(); }, 2},
};

class OptionKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(OptionKindTest, SettersChooseTheArgumentKind) {
  // Starts at kind 0, so any other kind afterwards comes from apply.
  Option option('x', "example", 0);
  GetParam().apply(option);
  EXPECT_EQ(option.getArgKind(), GetParam().kind);
  EXPECT_TRUE(option.usesArg());
  EXPECT_EQ(option.usesIntArg(), GetParam().kind == 2);
  EXPECT_EQ(option.usesLongArg(), GetParam().kind == 3);
  EXPECT_EQ(option.getShortName(), 'x');
  EXPECT_EQ(option.getLongName(), "example");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OptionKindTest, ::testing::ValuesIn(sKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionTest, SettersStoreTheirValuesAndChain) {
  Option option('a', 0);
  Option& chained = option.setShortName('b')
                        .setLongName("bee")
                        .setStringArg("text")
                        .setDescription("what it does")
                        .setArgDescription("WORD");
  EXPECT_EQ(&chained, &option);
  EXPECT_EQ(option.getShortName(), 'b');
  EXPECT_EQ(option.getLongName(), "bee");
  EXPECT_EQ(option.getStringArg(), "text");
  EXPECT_EQ(option.getDescription(), "what it does");
  EXPECT_EQ(option.getArgDescription(), "WORD");
  // Each number is read back before the next one is set, so nothing here depends on the int value
  // once a long has been stored.
  EXPECT_EQ(&option.setIntArg(7), &option);
  EXPECT_EQ(option.getIntArg(), 7);
  EXPECT_EQ(&option.setLongArg(-9L), &option);
  EXPECT_EQ(option.getLongArg(), -9L);
  // Switching the kind leaves the string value as it was.
  EXPECT_EQ(option.getStringArg(), "text");
}

// The value is copied so that it outlives the call; the two pointers are kept for identity checks.
struct HandlerCall {
  void* data;
  std::string value;
  Logs::Log* log;
};

struct HandlerProbe {
  std::vector<HandlerCall> calls;
  bool verdict = true;
};

bool probeHandler(void* data, const std::string& value, Logs::Log* log) {
  // void* carries no type, so this holds only if setHandler() was given a HandlerProbe*.
  auto* probe = static_cast<HandlerProbe*>(data);
  probe->calls.push_back({data, value, log});
  return probe->verdict;
}

class OptionHandleTest : public ::testing::TestWithParam<bool> {};

TEST_P(OptionHandleTest, PassesDataValueAndLogAndReturnsTheVerdict) {
  HandlerProbe probe;
  probe.verdict = GetParam();
  Logs::Log log;
  Option option('t', "tag", 0);
  option.setHandler(&probeHandler, &probe).setStringArg("the value");
  EXPECT_EQ(option.handle(&log), GetParam());
  // Fatal on purpose: calls[0] must not be read if the handler did not run.
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_EQ(probe.calls[0].data, &probe);
  EXPECT_EQ(probe.calls[0].value, "the value");
  EXPECT_EQ(probe.calls[0].log, &log);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, OptionHandleTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Accepts" : "Refuses"; });

TEST(OptionTest, NullHandlerAcceptsAgain) {
  HandlerProbe probe;
  probe.verdict = false;
  Option option('t', 0);
  option.setHandler(&probeHandler, &probe);
  EXPECT_FALSE(option.handle(nullptr));
  // With the handler gone the data pointer no longer matters. The probe would still refuse, so the
  // acceptance below, with the call count staying at 1, shows that it was not asked.
  option.setHandler(nullptr, &probe);
  EXPECT_TRUE(option.handle(nullptr));
  EXPECT_EQ(probe.calls.size(), 1u);
}

// A subclass may decide on its own; the processor reaches it through the virtual call.
TEST(OptionTest, HandleIsVirtual) {
  struct Strict : Option {
    Strict() : Option('s', 0) {}
    bool handle(Logs::Log*) override { return false; }
  };
  Strict strict;
  // A plain Option without a handler accepts, so a refusal through this reference can only come
  // from the override.
  Option& base = strict;
  EXPECT_FALSE(base.handle(nullptr));
}

}  // namespace
}  // namespace Orvane::CommandLine
