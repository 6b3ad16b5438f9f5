/*
 * Runs one table of message texts through two levels: the bare completion parser, and the PDE's
 * bus responder with live scripts waiting. Parsing changes the caller's buffer, so the texts are
 * copied into writable memory, and what remains there afterwards is checked as the reply. The
 * placeholder becomes a fixed token for the parser and a live script's token for the responder.
 * Two further tests cover the message category and a second completion for the same token.
 */
#include <orvane/invksvc/TOVScript.h>
#include <orvane/invksvc/detail/CompletionParser.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PdeTestSupport.h"

namespace Orvane::TestSupport {
namespace {

using InvkSvc::detail::Completion;
using InvkSvc::detail::parseCompletion;

// "@" in a text stands for the token of a live script.
struct CompletionCase {
  const char* name;
  const char* text;
  bool taken;    // recognised as a completion
  bool success;  // the success head
  const char* token;
  // For a success this is the script's result, for an error its message; both travel in the same
  // place.
  const char* result;
  const char* reply;  // the message as it stands afterwards: the reply's text
};

// One space ends the head, the token runs up to the next space or tab, and exactly that one
// separator is dropped. So "SCRIPT_RESULT @  x" gives the result " x", while "SCRIPT_RESULT  @"
// gives an empty token and the result "@". The buffer is cut where the token ends; a text that is
// not taken stays whole.
const CompletionCase sCompletionCases[] = {
    {"ResultWithText", "SCRIPT_RESULT @ 42", true, true, "@", "42", "SCRIPT_RESULT @"},
    {"ResultWithSpaces", "SCRIPT_RESULT @ a b  c", true, true, "@", "a b  c", "SCRIPT_RESULT @"},
    {"ErrorWithTab", "SCRIPT_ERROR @\tno such net", true, false, "@", "no such net",
     "SCRIPT_ERROR @"},
    {"ErrorTextWithTabs", "SCRIPT_ERROR @ a\tb c", true, false, "@", "a\tb c", "SCRIPT_ERROR @"},
    {"BareToken", "SCRIPT_RESULT @", true, true, "@", "", "SCRIPT_RESULT @"},
    {"SeparatorOnly", "SCRIPT_ERROR @ ", true, false, "@", "", "SCRIPT_ERROR @"},
    {"TwoSpacesKeepOne", "SCRIPT_RESULT @  x", true, true, "@", " x", "SCRIPT_RESULT @"},
    {"SpaceThenTab", "SCRIPT_RESULT @ \tx", true, true, "@", "\tx", "SCRIPT_RESULT @"},
    {"EmptyTokenAfterSecondSpace", "SCRIPT_RESULT  @", true, true, "", "@", "SCRIPT_RESULT "},
    {"EmptyTokenAtEnd", "SCRIPT_ERROR ", true, false, "", "", "SCRIPT_ERROR "},
    {"UnknownToken", "SCRIPT_RESULT 99999 x", true, true, "99999", "x", "SCRIPT_RESULT 99999"},
    {"TokenIsNotChecked", "SCRIPT_RESULT x@y z", true, true, "x@y", "z", "SCRIPT_RESULT x@y"},
    {"HeadWithoutSpace", "SCRIPT_RESULTX @ 1", false, false, "", "", "SCRIPT_RESULTX @ 1"},
    {"HeadWithTabInsteadOfSpace", "SCRIPT_ERROR\t@ 1", false, false, "", "", "SCRIPT_ERROR\t@ 1"},
    {"HeadAlone", "SCRIPT_RESULT", false, false, "", "", "SCRIPT_RESULT"},
    {"LowerCaseHead", "script_result @ 1", false, false, "", "", "script_result @ 1"},
    {"LeadingSpace", " SCRIPT_RESULT @ 1", false, false, "", "", " SCRIPT_RESULT @ 1"},
    {"OtherRequest", "DO_SCRIPT @ return 1;", false, false, "", "", "DO_SCRIPT @ return 1;"},
    {"Empty", "", false, false, "", "", ""},
};

// Inputs and expected values both pass through here, so they stay in step: with "0007", the text
// "SCRIPT_RESULT x@y z" becomes "SCRIPT_RESULT x0007y z" and the expected token "x0007y".
std::string withToken(const std::string& text, const std::string& token) {
  std::string out;
  for (char c : text) {
    if (c == '@')
      out += token;
    else
      out += c;
  }
  return out;
}

// GoogleTest builds the test names from this, so case names must be unique and hold no spaces or
// punctuation.
std::string caseName(const ::testing::TestParamInfo<CompletionCase>& info) {
  return info.param.name;
}

class CompletionParserTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionParserTest, SplitsHeadTokenAndText) {
  const CompletionCase& c = GetParam();
  // The leading zeros would be lost if the token were handled as a number instead of text.
  std::string text = withToken(c.text, "0007");
  std::vector<char> buffer(text.begin(), text.end());
  // The parser gets no length, so the text must end with a NUL.
  buffer.push_back('\0');
  Completion completion;
  ASSERT_EQ(parseCompletion(buffer.data(), completion), c.taken);
  // Checked before the early return, so that refused texts are shown to be left unchanged as well.
  EXPECT_EQ(std::string(buffer.data()), withToken(c.reply, "0007"));
  if (!c.taken) return;
  EXPECT_EQ(completion.success, c.success);
  EXPECT_EQ(std::string(completion.token), withToken(c.token, "0007"));
  EXPECT_EQ(std::string(completion.text), withToken(c.result, "0007"));
}

INSTANTIATE_TEST_SUITE_P(Texts, CompletionParserTest, ::testing::ValuesIn(sCompletionCases),
                         caseName);

// The responder itself, with a live script under the token. Without a bus the replies
// it sends go nowhere; the end-to-end tests check them.
class CompletionResponderTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionResponderTest, FinishesOnlyTheScriptThatHoldsTheToken) {
  const CompletionCase& c = GetParam();
  InvkSvc::TOVScript script("return 1;");
  // Holds a token of its own that appears in none of the texts, so it must stay unfinished in
  // every case.
  InvkSvc::TOVScript bystander("return 2;");
  std::string text = withToken(c.text, script.token());
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  // The factory hands out a raw pointer; the unique_ptr takes over its deletion.
  std::unique_ptr<QuenResponder> responder(TestPDE::get().createQuenResponder());

  // Being taken and finishing a script are separate matters. UnknownToken is taken, so the handler
  // returns true, yet no script finishes; "x@y" contains the live token but does not equal it.
  const bool matches = c.taken && std::string(c.token) == "@";
  EXPECT_EQ(responder->handleQuenMessage(3, QUEN_CAT_REQUEST, buffer.data()), c.taken);
  EXPECT_EQ(script.finished(), matches);
  EXPECT_FALSE(bystander.finished());
  if (matches) {
    EXPECT_EQ(script.failed(), !c.success);
    EXPECT_EQ(script.result(), withToken(c.result, script.token()));
  } else {
    EXPECT_EQ(script.result(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, CompletionResponderTest, ::testing::ValuesIn(sCompletionCases),
                         caseName);

TEST(CompletionResponderCategoryTest, DeclinesEveryCategoryButRequests) {
  InvkSvc::TOVScript script;
  std::unique_ptr<QuenResponder> responder(TestPDE::get().createQuenResponder());
  for (QuenCatE category : {QUEN_CAT_REPLY, QUEN_CAT_NEGATIVE_REPLY, QUEN_CAT_TERMINATE}) {
    // A valid completion for the live script, so the category alone can be the reason for
    // declining it. It is built anew for each category, so one round cannot spoil the next.
    std::string text = "SCRIPT_RESULT " + script.token() + " 1";
    EXPECT_FALSE(responder->handleQuenMessage(3, category, text.data())) << category;
    // Parsing would have cut the text after the token; finding it whole shows that a declined
    // message is left as it came.
    EXPECT_EQ(text, "SCRIPT_RESULT " + script.token() + " 1");
  }
  EXPECT_FALSE(script.finished());
}

// Neither message follows an eval(): the token alone ties a completion to its script, and it still
// does so after the first one. The later outcome replaces both the failed flag and the text.
TEST(CompletionResponderCategoryTest, RepeatedCompletionOverwritesTheOutcome) {
  InvkSvc::TOVScript script;
  std::unique_ptr<QuenResponder> responder(TestPDE::get().createQuenResponder());
  std::string first = "SCRIPT_ERROR " + script.token() + " bad";
  std::string second = "SCRIPT_RESULT " + script.token() + " good";
  ASSERT_TRUE(responder->handleQuenMessage(3, QUEN_CAT_REQUEST, first.data()));
  EXPECT_TRUE(script.failed());
  ASSERT_TRUE(responder->handleQuenMessage(3, QUEN_CAT_REQUEST, second.data()));
  EXPECT_FALSE(script.failed());
  EXPECT_EQ(script.result(), "good");
}

}  // namespace
}  // namespace Orvane::TestSupport
