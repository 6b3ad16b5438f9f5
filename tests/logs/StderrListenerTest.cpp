/*
 * Checks the exact bytes that StderrListener writes: a label for a named type, the text unchanged,
 * then one newline. The table cases and the long text go straight to receive(), while the chain
 * test logs through a Log and a Filter. The capture starts just before the output to be measured,
 * and its whole content is compared, so a stray byte fails the test.
 */
#include <orvane/logs/Filter.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/Msg.h>
#include <orvane/logs/StderrListener.h>

#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Orvane::Logs {
namespace {

using TestSupport::StderrCapture;

struct RecordCase {
  const char* name;
  // Plain int, so that the table can hold 4 and -1, which have no named type and therefore get no
  // label.
  int type;
  std::string text;
  std::string record;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// EmbeddedNul needs explicit lengths, or the strings would end at the NUL: 3 bytes of text become
// 7 for the label and its space, 3 for the text and 1 for the newline, 11 in all.
const RecordCase sRecordCases[] = {
    {"Debug", DEBUG, "tracing", "[DEBUG] tracing\n"},
    {"Info", INFO, "progress", "[INFO] progress\n"},
    {"Warning", WARNING, "careful", "[WARNING] careful\n"},
    {"Error", ERROR, "failed", "[ERROR] failed\n"},
    {"EmptyText", INFO, "", "[INFO] \n"},
    {"MultiLine", ERROR, "first\n    second\nthird", "[ERROR] first\n    second\nthird\n"},
    {"TrailingNewline", WARNING, "line\n", "[WARNING] line\n\n"},
    {"EmbeddedNul", INFO, std::string("a\0b", 3), std::string("[INFO] a\0b\n", 11)},
    {"Blanks", DEBUG, "  padded  ", "[DEBUG]   padded  \n"},
    {"TypeAboveScale", 4, "no label", "no label\n"},
    {"NegativeType", -1, "no label", "no label\n"},
};

class StderrRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StderrRecordTest, WritesLabelTextAndNewline) {
  StderrListener listener;
  Msg msg(static_cast<MsgType>(GetParam().type), GetParam().text);
  StderrCapture capture;
  listener.receive(nullptr, &msg);
  EXPECT_EQ(capture.release(), GetParam().record);
}

INSTANTIATE_TEST_SUITE_P(Records, StderrRecordTest, ::testing::ValuesIn(sRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The record is on standard error by the time the logging call returns, and
// consecutive records are neither merged nor reordered.
TEST(StderrListenerTest, ChainWritesBeforeTheCallReturns) {
  StderrListener listener;
  Filter filter(&listener, INFO);
  Log log;
  log.addListener(&filter);
  StderrCapture capture;
  // endl only adds a line break inside the message; ends sends it. Hence two lines but a single
  // label.
  log << INFO << "x" << endl << "y" << ends;
  EXPECT_EQ(capture.text(), "[INFO] x\ny\n");
  log << DEBUG << "hidden" << ends;
  // DEBUG is below the filter's INFO, so the captured text has not grown.
  EXPECT_EQ(capture.text(), "[INFO] x\ny\n");
  log.error("second");
  EXPECT_EQ(capture.release(), "[INFO] x\ny\n[ERROR] second\n");
}

TEST(StderrListenerTest, LongTextIsWrittenWhole) {
  StderrListener listener;
  std::string text;
  // The cycling alphabet makes a dropped or repeated piece visible. The record is 10 + 5000 + 1 =
  // 5011 bytes long.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  Msg msg(WARNING, text);
  StderrCapture capture;
  listener.receive(nullptr, &msg);
  EXPECT_EQ(capture.release(), "[WARNING] " + text + "\n");
}

}  // namespace
}  // namespace Orvane::Logs
