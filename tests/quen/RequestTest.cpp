/*
 * Checks how control requests and list entry lines are parsed. Request rows go through
 * parseRequest, which must give either a kind with its text and pid or INVALID with an error. List
 * entries are tested by a round trip through formatEntry and parseEntry, then by malformed lines
 * that parseEntry must refuse. The two parameterised suites draw their rows from constant arrays,
 * so a new case needs only a new row.
 */
#include "Request.h"

#include "Frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Quen {
namespace {

struct RequestCase {
  const char* name;
  int32_t category;
  std::string text;
  Request::Kind kind;
  std::string field;  ///< the cleaned text, or a part of the error for INVALID
  // Compared only for valid kinds; in INVALID rows this value is not looked at.
  int pid;
};

// TerminateEmbeddedNul gives its length because a plain literal would end at the NUL and leave
// "1", a valid pid. An octal escape takes at most three digits, so "1\0002" is '1', NUL, '2':
// three bytes. 2147483647 is the largest 32-bit signed value, and the next row is one above it.
const RequestCase sRequestCases[] = {
    {"Hello", CTL_HELLO, "myapp", Request::HELLO, "myapp", 0},
    {"HelloWithoutName", CTL_HELLO, "", Request::INVALID, "without a program name", 0},
    {"HelloControlCharsReplaced", CTL_HELLO, "a\tb\nc", Request::HELLO, "a?b?c", 0},
    {"HelloCutToFieldLimit", CTL_HELLO, std::string(300, 'n'), Request::HELLO,
     std::string(Request::MAX_FIELD, 'n'), 0},
    {"StatusMayBeEmpty", CTL_STATUS, "", Request::STATUS, "", 0},
    {"Status", CTL_STATUS, "Idle", Request::STATUS, "Idle", 0},
    {"List", CTL_LIST, "", Request::LIST, "", 0},
    {"Ping", CTL_PING, "ignored", Request::PING, "", 0},
    {"Stop", CTL_STOP, "", Request::STOP, "", 0},
    {"Watch", CTL_WATCH, "", Request::WATCH, "", 0},
    {"Terminate", CTL_TERMINATE, "4242", Request::TERMINATE, "", 4242},
    {"TerminateLargestPid", CTL_TERMINATE, "2147483647", Request::TERMINATE, "", 2147483647},
    {"TerminateOverflow", CTL_TERMINATE, "2147483648", Request::INVALID, "not a process id", 0},
    {"TerminateZero", CTL_TERMINATE, "0", Request::INVALID, "not a process id", 0},
    {"TerminateNegative", CTL_TERMINATE, "-5", Request::INVALID, "not a process id", 0},
    {"TerminateTrailingBlank", CTL_TERMINATE, "12 ", Request::INVALID, "not a process id", 0},
    {"TerminateEmpty", CTL_TERMINATE, "", Request::INVALID, "not a process id", 0},
    {"TerminateEmbeddedNul", CTL_TERMINATE, std::string("1\0002", 3), Request::INVALID,
     "not a process id", 0},
    {"UnknownCategory", 71, "", Request::INVALID, "unknown request 71", 0},
    {"ApplicationCategory", 7, "DO_SCRIPT", Request::INVALID, "unknown request 7", 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RequestCase& c) { return out << c.name; }

class RequestParseTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestParseTest, YieldsKindAndFields) {
  const RequestCase& c = GetParam();
  const Request request = parseRequest(c.category, c.text.data(), c.text.size());
  EXPECT_EQ(request.kind, c.kind);
  if (c.kind == Request::INVALID) {
    // A substring search, so an INVALID row with an empty field would accept any error text.
    EXPECT_NE(request.error.find(c.field), std::string::npos) << request.error;
  } else {
    EXPECT_EQ(request.text, c.field);
    EXPECT_EQ(request.pid, c.pid);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestParseTest, ::testing::ValuesIn(sRequestCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                           // GoogleTest needs these names unique within the suite and made of
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(RequestTest, OversizeTextIsRefusedWithoutReading) {
  // With a null pointer, any attempt to read the text would most likely crash the test.
  EXPECT_EQ(parseRequest(CTL_HELLO, nullptr, FRAME_MAX_TEXT + 1).kind, Request::INVALID);
  EXPECT_EQ(parseRequest(CTL_HELLO, nullptr, 3).kind, Request::INVALID);
}

TEST(ListEntryTest, FormatThenParseGivesTheSameEntry) {
  // Tabs separate the fields of a line, so a raw tab in the program name would make five fields
  // out of four.
  const ListEntry entry{31337, cleanField("my\tapp", 6), "running test 7", 1766000000};
  const std::string line = formatEntry(entry);
  ListEntry parsed;
  ASSERT_TRUE(parseEntry(line.data(), line.size(), parsed));
  EXPECT_EQ(parsed.pid, entry.pid);
  EXPECT_EQ(parsed.program, "my?app");
  EXPECT_EQ(parsed.status, entry.status);
  EXPECT_EQ(parsed.since, entry.since);
}

struct EntryCase {
  const char* name;
  std::string line;
};

const EntryCase sBadEntries[] = {
    {"Empty", ""},
    {"TooFewFields", "12\tapp\tIdle"},
    {"TooManyFields", "12\tapp\tIdle\t5\textra"},
    {"PidNotNumber", "x\tapp\tIdle\t5"},
    {"SinceNotNumber", "12\tapp\tIdle\tsoon"},
    {"SinceEmpty", "12\tapp\tIdle\t"},
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c) { return out << c.name; }

class ListEntryRejectTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ListEntryRejectTest, IsRejected) {
  ListEntry entry;
  // Differs from the 12 that most rows start with, so a pid stored before a later field fails
  // would show.
  entry.pid = 99;
  EXPECT_FALSE(parseEntry(GetParam().line.data(), GetParam().line.size(), entry));
  EXPECT_EQ(entry.pid, 99) << "a rejected line leaves the entry alone";
}

INSTANTIATE_TEST_SUITE_P(Cases, ListEntryRejectTest, ::testing::ValuesIn(sBadEntries),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Quen
