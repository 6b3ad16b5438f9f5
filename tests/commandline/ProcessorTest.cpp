/*
 * Runs whole argument vectors through a Processor and compares which handlers ran and with what
 * value, which words were left over, and what was reported on the log. ProcessorFixture defines
 * one set of options whose handlers write into a shared journal, and a table of cases feeds it.
 * Further tests look at option lookup, the life of the parsing context, sharing of the argument
 * array and popt's configuration file. Options must be defined before the context is created, and
 * leftovers can be fetched only while a context exists.
 */
#include <orvane/commandline/Argv.h>
#include <orvane/commandline/Processor.h>
#include <orvane/logs/Log.h>

#include "doubles/ArgvBuilder.h"
#include "support/RecordingListener.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::CommandLine {
namespace {

using TestSupport::ArgvBuilder;
using TestSupport::RecordingListener;
using TestSupport::StderrCapture;

// Copies up to the terminating null. A null array gives an empty vector too, so a caller that must
// tell the two apart has to check the pointer itself.
std::vector<std::string> leftovers(const char** array) {
  std::vector<std::string> out;
  for (int i = 0; array != nullptr && array[i] != nullptr; ++i) out.push_back(array[i]);
  return out;
}

// Every handler writes "name=value" into the journal; the one named "stop"
// reports its refusal on the log it was given and returns false.
struct Journal {
  std::vector<std::string> calls;
};

// Passed to the handler as its data pointer. The journal is borrowed and shared by all options of
// a fixture, which puts their calls into one common order.
struct HandlerData {
  Journal* journal;
  std::string name;
};

bool recordingHandler(void* data, const std::string& value, Logs::Log* log) {
  auto* d = static_cast<HandlerData*>(data);
  // Recorded before the refusal below, so a refused option still appears: "--stop now" leaves
  // "stop=now". An option that takes no argument has an empty value, as in "verbose=".
  d->journal->calls.push_back(d->name + "=" + value);
  if (d->name == "stop") {
    *log << Logs::ERROR << "stop refused " << value << ends;
    return false;
  }
  return true;
}

// Holds everything one parse needs. Member order matters: args comes before processor because the
// processor is built from its array, and since members are destroyed in reverse, args, journal and
// listener all outlive the processor.
class ProcessorFixture {
 public:
  explicit ProcessorFixture(std::vector<std::string> words)
      : args(std::move(words)), processor(args.argc(), args.constArgv()) {
    processor.addListener(&listener);
    // operator[] creates the option and the setters return that same object, so define() attaches
    // the handler to the one kept in the processor. Setting the long name here lets both 't' and
    // "tag" find it.
    define(processor['t'].setLongName("tag").useStringArg(), "tag");
    define(processor['v'].setLongName("verbose"), "verbose");
    define(processor['c'].setLongName("count").useIntArg(), "count");
    define(processor["number"].useLongArg(), "number");
    define(processor["quiet"], "quiet");
    processor['x'];  // no handler: accepted and otherwise ignored
    define(processor["stop"].useStringArg(), "stop");
  }

  void define(Option& option, const char* name) {
    // A separate heap object per option keeps its address fixed; when the vector grows, only the
    // pointers move, not the data the handlers were given.
    handlerData.push_back(new HandlerData{&journal, name});
    option.setHandler(&recordingHandler, handlerData.back());
  }

  // Runs before the members are destroyed, so from here on the options point at freed data and no
  // handler may be called.
  ~ProcessorFixture() {
    for (HandlerData* d : handlerData) delete d;
  }

  ArgvBuilder args;
  Journal journal;
  std::vector<HandlerData*> handlerData;
  RecordingListener listener;
  Processor processor;
};

// calls lists the expected journal in order and messages the exact log lines, so an empty messages
// list demands silence. Empty leftovers mean that getLeftoverArgs() returns null, not an empty
// array.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  bool result;
  std::vector<std::string> calls;
  std::vector<std::string> leftovers;
  std::vector<std::string> messages;
};

// ctest shows the printed parameter in each name: the case name, not its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// In ShortCluster, -vx runs v and then x, since v takes no argument, while -tv gives "v" to t as
// its value. A failing word ends the parse but keeps the earlier calls: with "-v --nope --tag a
// later", verbose= is recorded, and the words after --nope are neither handled nor left over.
// Number errors quote the word that held the number: "abc" when it stands alone, "--count=abc"
// when joined. 99999999999 is beyond a 32-bit int, while 123456789012 fits the long taken by
// --number.
const ParseCase sParseCases[] = {
    {"TagThenVerbose",
     {"prog", "--tag", "x", "file", "-v"},
     true,
     {"tag=x", "verbose="},
     {"prog", "file"},
     {}},
    {"StringOptionTwice",
     {"prog", "--tag", "a", "-t", "b"},
     true,
     {"tag=a", "tag=b"},
     {"prog"},
     {}},
    {"ArgumentForms",
     {"prog", "--tag=a", "-tb", "-t", "c", "--tag="},
     true,
     {"tag=a", "tag=b", "tag=c", "tag="},
     {"prog"},
     {}},
    {"ShortCluster", {"prog", "-vx", "-tv"}, true, {"verbose=", "tag=v"}, {"prog"}, {}},
    {"HandlersInCommandLineOrder",
     {"prog", "--quiet", "-v", "--count", "3", "--quiet"},
     true,
     {"quiet=", "verbose=", "count=3", "quiet="},
     {"prog"},
     {}},
    {"IntArgument", {"prog", "-c", "-12"}, true, {"count=-12"}, {"prog"}, {}},
    {"LongArgument",
     {"prog", "--number=123456789012"},
     true,
     {"number=123456789012"},
     {"prog"},
     {}},
    {"OptionWithoutHandler", {"prog", "-x", "-x"}, true, {}, {"prog"}, {}},
    {"LeftoversKeepTheirOrder",
     {"prog", "a", "-v", "b", "--tag", "t", "c"},
     true,
     {"verbose=", "tag=t"},
     {"prog", "a", "b", "c"},
     {}},
    {"DoubleDashEndsOptions",
     {"prog", "--", "--tag", "x", "-v"},
     true,
     {},
     {"prog", "--tag", "x", "-v"},
     {}},
    {"LoneDashIsAnArgument", {"prog", "-"}, true, {}, {"prog", "-"}, {}},
    {"ProgramOnly", {"prog"}, true, {}, {"prog"}, {}},
    {"EmptyVector", {}, true, {}, {}, {}},
    {"FirstElementIsParsedToo", {"-v", "x"}, true, {"verbose="}, {"x"}, {}},
    {"UnknownOptionStopsTheParse",
     {"prog", "-v", "--nope", "--tag", "a", "later"},
     false,
     {"verbose="},
     {"prog"},
     {"[ERROR] --nope: unknown option"}},
    {"UnknownShortOption", {"prog", "-q"}, false, {}, {"prog"}, {"[ERROR] -q: unknown option"}},
    {"UnknownOptionWithControlCharacters",
     {"prog", "--bogus\x1b[2J\t"},
     false,
     {},
     {"prog"},
     {"[ERROR] --bogus\\x1b[2J\\t: unknown option"}},
    {"LongNamesAreCaseSensitive",
     {"prog", "--TAG", "x"},
     false,
     {},
     {"prog"},
     {"[ERROR] --TAG: unknown option"}},
    {"EmptyLongNameMatchesNothing",
     {"prog", "--=x"},
     false,
     {},
     {"prog"},
     {"[ERROR] --=x: unknown option"}},
    {"MissingArgument",
     {"prog", "-v", "--tag"},
     false,
     {"verbose="},
     {"prog"},
     {"[ERROR] --tag: missing argument"}},
    {"MissingShortArgument", {"prog", "-t"}, false, {}, {"prog"}, {"[ERROR] -t: missing argument"}},
    {"InvalidNumber",
     {"prog", "--count", "abc", "-v"},
     false,
     {},
     {"prog"},
     {"[ERROR] abc: invalid numeric value"}},
    {"InvalidNumberJoined",
     {"prog", "--count=abc"},
     false,
     {},
     {"prog"},
     {"[ERROR] --count=abc: invalid numeric value"}},
    {"NumberOutOfRange",
     {"prog", "--count", "99999999999"},
     false,
     {},
     {"prog"},
     {"[ERROR] 99999999999: number too large or too small"}},
    {"UnexpectedArgument",
     {"prog", "--verbose=3"},
     false,
     {},
     {"prog"},
     {"[ERROR] --verbose=3: option does not take an argument"}},
    {"HandlerRefusalStopsWithItsOwnMessageOnly",
     {"prog", "-v", "--stop", "now", "-t", "never"},
     false,
     {"verbose=", "stop=now"},
     {"prog"},
     {"[ERROR] stop refused now"}},
};

class ProcessorParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProcessorParseTest, RunsHandlersAndKeepsLeftovers) {
  const ParseCase& c = GetParam();
  ProcessorFixture f(c.args);
  EXPECT_EQ(f.processor.processOptions(), c.result);
  EXPECT_EQ(f.journal.calls, c.calls);
  // Without a popt configuration file no warning appears, although popt leaves
  // errno at ENOENT.
  EXPECT_EQ(f.listener.lines(), c.messages);
  // Starts after the parse, so it sees only what getLeftoverArgs() writes.
  StderrCapture capture;
  // Also asked for after a failed parse: the context has to survive the failure, or this call
  // would complain on standard error and return null.
  const char** left = f.processor.getLeftoverArgs();
  EXPECT_EQ(capture.release(), "");
  EXPECT_EQ(leftovers(left), c.leftovers);
  // leftovers() hides the difference between null and an empty array, so the pointer is checked
  // here.
  if (c.leftovers.empty()) {
    EXPECT_EQ(left, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Parses, ProcessorParseTest, ::testing::ValuesIn(sParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessorTest, PoptStoresConvertedNumbers) {
  ProcessorFixture f({"prog", "--count", "42", "--number", "-123456789012"});
  ASSERT_TRUE(f.processor.processOptions());
  EXPECT_EQ(f.processor['c'].getIntArg(), 42);
  // -123456789012 does not fit in 32 bits, so a detour through an int would change it.
  EXPECT_EQ(f.processor["number"].getLongArg(), -123456789012L);
  // The text stays available beside the converted number; it is also what a handler receives.
  EXPECT_EQ(f.processor['c'].getStringArg(), "42");
}

TEST(ProcessorTest, EachOccurrenceReplacesTheStringValue) {
  ProcessorFixture f({"prog", "-t", "first", "-t", "second"});
  ASSERT_TRUE(f.processor.processOptions());
  // Only the last value stays in the option. A caller that needs every occurrence has to collect
  // them in a handler, as the journal does.
  EXPECT_EQ(f.processor["tag"].getStringArg(), "second");
}

TEST(ProcessorTest, LookupsFindExistingOptionsOrCreateNewOnes) {
  ArgvBuilder args{"prog"};
  Processor processor(args.argc(), args.constArgv());
  // A lookup that finds nothing adds an option, so a misspelt name creates one silently. The
  // reference must stay valid while further options are added, which the address checks below rely
  // on.
  Option& byLong = processor["alpha"];
  Option& byShort = processor['b'];
  EXPECT_EQ(&processor["alpha"], &byLong);
  EXPECT_EQ(&processor['b'], &byShort);
  // Short name 0 finds the first option without a short name.
  EXPECT_EQ(&processor[static_cast<char>(0)], &byLong);
  // A new option gets only the name it was asked for; the other name is empty and the kind is 0,
  // so it takes no argument.
  EXPECT_EQ(byLong.getShortName(), 0);
  EXPECT_EQ(byLong.getArgKind(), 0);
  EXPECT_EQ(byShort.getLongName(), "");
  EXPECT_EQ(byShort.getArgKind(), 0);
  // Renaming is seen by later lookups; comparison is exact.
  byShort.setLongName("bravo");
  EXPECT_EQ(&processor["bravo"], &byShort);
  Option& upper = processor["Bravo"];
  EXPECT_NE(&upper, &byShort);
  EXPECT_EQ(upper.getLongName(), "Bravo");
}

TEST(ProcessorTest, LeftoversWithoutAContextAreRefusedOnStandardError) {
  ProcessorFixture f({"prog", "-v"});
  StderrCapture capture;
  // processOptions() has not run, so there is no context yet. The complaint goes to standard error
  // and not to the log, which is why the listener must stay empty.
  EXPECT_EQ(f.processor.getLeftoverArgs(), nullptr);
  EXPECT_EQ(capture.release(),
            "Orvane::CommandLine::Processor::getLeftoverArgs() called with no active context\n");
  EXPECT_TRUE(f.listener.records.empty());
}

TEST(ProcessorTest, ProcessingAgainAfterACompleteParseDoesNothing) {
  ProcessorFixture f({"prog", "-v", "rest"});
  ASSERT_TRUE(f.processor.processOptions());
  // Succeeds without running the handler again, so the journal still holds a single entry. The
  // context is kept as well, and the leftovers can still be read.
  EXPECT_TRUE(f.processor.processOptions());
  EXPECT_EQ(f.journal.calls, std::vector<std::string>{"verbose="});
  EXPECT_EQ(leftovers(f.processor.getLeftoverArgs()), (std::vector<std::string>{"prog", "rest"}));
}

// Opens the protected set-up steps to show when the table is taken.
class EarlyProcessor : public Processor {
 public:
  using Processor::createContext;
  using Processor::destroyContext;
  using Processor::Processor;
};

TEST(ProcessorTest, OptionsDefinedAfterTheContextAreNotRecognised) {
  ArgvBuilder args{"prog", "--late"};
  EarlyProcessor processor(args.argc(), args.constArgv());
  RecordingListener listener;
  processor.addListener(&listener);
  // The context takes the options as they are at this moment. processOptions() then uses this
  // context and does not build another, so "late", added on the next line, is unknown to it.
  ASSERT_TRUE(processor.createContext());
  processor["late"];
  EXPECT_FALSE(processor.processOptions());
  EXPECT_EQ(listener.lines(), std::vector<std::string>{"[ERROR] --late: unknown option"});
}

TEST(ProcessorTest, DestroyedContextIsRebuiltWithTheCurrentOptions) {
  ArgvBuilder args{"prog", "--late", "x"};
  EarlyProcessor processor(args.argc(), args.constArgv());
  ASSERT_TRUE(processor.createContext());
  processor.destroyContext();
  // The refusal is expected here and its text is checked in another test, so it is only kept out
  // of the output.
  StderrCapture capture;
  EXPECT_EQ(processor.getLeftoverArgs(), nullptr);
  capture.release();
  // Added while no context exists, so the one that processOptions() builds includes it. Its kind
  // is 0, so "x" is a leftover and not its argument.
  processor["late"];
  EXPECT_TRUE(processor.processOptions());
  EXPECT_EQ(leftovers(processor.getLeftoverArgs()), (std::vector<std::string>{"prog", "x"}));
}

// The processor reads the Argv's array when it parses, not a copy taken earlier.
// popt hands out copies of the leftover strings, which live as long as the context.
TEST(ProcessorTest, SharesTheArrayOfAnArgv) {
  ArgvBuilder args{"prog", "-v", "file"};
  // A writable array, because the elements of argv() are char*. It is declared before the
  // processor and so outlives it.
  char replacement[] = "other";
  Argv argv(args.argc(), args.argv(), false);
  Processor processor(argv);
  processor['v'];
  // Swapped after the processor was built but before it parses; a copy taken at construction would
  // still yield "file".
  args.argv()[2] = replacement;
  ASSERT_TRUE(processor.processOptions());
  EXPECT_EQ(leftovers(processor.getLeftoverArgs()), (std::vector<std::string>{"prog", "other"}));
}

// A vector copied with duplicateArgs has no terminating null; an empty one must
// not be read at all.
TEST(ProcessorTest, EmptyCopiedOrNullVectorsParseToNothing) {
  char** copy = Argv::duplicateArgs(0, nullptr);
  {
    Argv argv(0, copy, true);
    // Declared after argv and therefore destroyed before it, so the processor never outlasts the
    // Argv it was built from.
    Processor processor(argv);
    processor['v'];
    EXPECT_TRUE(processor.processOptions());
    EXPECT_EQ(processor.getLeftoverArgs(), nullptr);
  }
  // The same result is required when the array pointer itself is null and no option has been
  // defined.
  Processor none(0, nullptr);
  EXPECT_TRUE(none.processOptions());
  EXPECT_EQ(none.getLeftoverArgs(), nullptr);
}

TEST(ProcessorTest, HandlersReportOnTheProcessorsLog) {
  struct Seen {
    Logs::Log* log = nullptr;
  } seen;
  ArgvBuilder args{"prog", "-w"};
  Processor processor(args.argc(), args.constArgv());
  RecordingListener listener;
  processor.addListener(&listener);
  // The lambda captures nothing and reaches seen through the data pointer, so seen has to live
  // until the parse is over.
  processor['w'].setHandler(
      [](void* data, const std::string&, Logs::Log* log) {
        static_cast<Seen*>(data)->log = log;
        log->warning("from the handler");
        return true;
      },
      &seen);
  ASSERT_TRUE(processor.processOptions());
  ASSERT_NE(seen.log, nullptr);
  ASSERT_EQ(listener.records.size(), 1u);
  // The listener was added to the processor, while the message was written to the pointer the
  // handler received; an equal source shows that both are one log.
  EXPECT_EQ(listener.records[0].source, seen.log);
  EXPECT_EQ(listener.lines(), std::vector<std::string>{"[WARNING] from the handler"});
}

// popt's configuration lives in $HOME, which the test program points at its own
// sandbox; each case writes ~/.popt and removes it again.
class PoptConfigTest : public ::testing::Test {
 protected:
  // Relies on HOME being set, since a std::string cannot be built from a null pointer.
  void SetUp() override { mPath = std::string(std::getenv("HOME")) + "/.popt"; }
  // The path may be a directory, so a plain file removal would not be enough. gtest also runs this
  // after a failed test, which keeps the configuration away from later ones.
  void TearDown() override { TestSupport::removeTree(mPath); }
  void write(const std::string& content) {
    std::FILE* f = std::fopen(mPath.c_str(), "w");
    // A fatal assertion needs a function returning void, and it leaves only write(); the calling
    // test goes on.
    ASSERT_NE(f, nullptr);
    std::fputs(content.c_str(), f);
    std::fclose(f);
  }
  std::string mPath;
};

TEST_F(PoptConfigTest, AliasesApplyToTheProgramNamedFirst) {
  // The first word of each line names the program it applies to. For prog, --both becomes "--tag
  // both -v", hence tag=both and then verbose=. The --bee line belongs to other, so the second
  // parse below, again as prog, does not know it.
  write("prog alias --both --tag both -v\nother alias --bee -v\n");
  ProcessorFixture f({"prog", "--both", "a"});
  EXPECT_TRUE(f.processor.processOptions());
  EXPECT_EQ(f.journal.calls, (std::vector<std::string>{"tag=both", "verbose="}));
  EXPECT_EQ(leftovers(f.processor.getLeftoverArgs()), (std::vector<std::string>{"prog", "a"}));

  ProcessorFixture g({"prog", "--bee"});
  EXPECT_FALSE(g.processor.processOptions());
  EXPECT_EQ(g.listener.lines(), std::vector<std::string>{"[ERROR] --bee: unknown option"});
}

TEST_F(PoptConfigTest, UnreadableConfigurationWarnsAndParsingGoesOn) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // popt then attempts one huge allocation, which AddressSanitizer only answers with
  // a null pointer when told to.
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan == nullptr || std::string(asan).find("allocator_may_return_null=1") == std::string::npos)
    GTEST_SKIP() << "needs ASAN_OPTIONS=allocator_may_return_null=1";
#endif
#endif
  // A directory in place of the file makes reading fail even for root, whom missing permission
  // bits would not stop.
  ASSERT_EQ(::mkdir(mPath.c_str(), 0700), 0);
  ProcessorFixture f({"prog", "-v", "rest"});
  EXPECT_TRUE(f.processor.processOptions());
  EXPECT_EQ(f.journal.calls, std::vector<std::string>{"verbose="});
  const std::vector<std::string> lines = f.listener.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "[WARNING] Couldn't read the popt configuration file: ";
  // rfind() with position 0 can match only at the start, so this is a prefix test. The reason that
  // follows may vary and is only required to be non-empty.
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), prefix.size());
  EXPECT_EQ(leftovers(f.processor.getLeftoverArgs()), (std::vector<std::string>{"prog", "rest"}));
}

}  // namespace
}  // namespace Orvane::CommandLine
