/*
 * Turns the runner's command-line options into fields of a State and words the errors for tests
 * whose names collide. The option half is table-driven: defineOptions hands the processor one
 * binding per table row, and when an option is met its handler uses that binding to find both the
 * row and the State to fill. The naming half only reads the State and the tag space; it returns a
 * finished sentence, or an empty string when it finds nothing wrong. The help text is built from
 * the same tables, so an option's name and help line are written once.
 */
#include <orvane/runner/detail/State.h>

#include <orvane/commandline/Processor.h>
#include <orvane/logs/Log.h>
#include <orvane/runner/Runner.h>
#include <orvane/runner/detail/Distribution.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/_Test.h>

#include <cstdlib>

namespace Orvane::Runner::Detail {

namespace {

// Each value is the row of its option in sOptions and the position of its binding in
// State::bindings, so the enum, the table and that array's size of 9 have to change together.
enum Slot {
  MAX_FAILURES,
  REPEAT,
  REPEAT_UNTIL_FAIL,
  RETRIES,
  DURATIONS,
  JUNIT_XML,
  REPORT_JSON,
  WRITE_STATE,
  RESUME,
};

// One row of an option table. In sOptions, `minimum` also selects how the argument is read: 0 or
// more means a whole number with that lower bound, -1 means a path or no argument.
struct OptionText {
  const char* name;
  const char* arg;  // empty: the option takes no argument
  const char* help;
  int minimum;      // for numeric options; -1 for the others
};

// The options, their help lines and their bounds, in the order of the help text.
const OptionText sOptions[] = {
    {"max-failures", "N", "stop after N failed tests; the rest count as not run", 1},
    {"repeat", "N", "run the selection N times", 1},
    {"repeat-until-fail", "", "repeat until a pass fails (at most --repeat=N times for N above 1, else without end)", -1},
    {"retries", "N", "rerun a failed test up to N times; a later pass is flaky", 0},
    {"durations", "N", "list the N slowest tests after the run", 0},
    {"junit-xml", "PATH", "write a JUnit XML report to PATH", -1},
    {"report-json", "PATH", "write the run's events to PATH as JSON lines", -1},
    {"write-state", "DIR", "write the run's state files (failed.state, ...) to DIR", -1},
    {"resume", "DIR", "run what the run recorded in DIR left unfinished", -1},
};

// Shared handler of every row in sOptions; `data` is the OptionBinding that defineOptions
// registered. A refused value is logged as an error and answered with false, and the state keeps
// what it had.
bool handleOption(void* data, const std::string& value, Logs::Log* log) {
  auto* binding = static_cast<OptionBinding*>(data);
  State& state = *binding->state;
  const OptionText& option = sOptions[binding->option];
  // Has to come before the check for an empty value, since this option takes no argument and would
  // be refused there.
  if (binding->option == REPEAT_UNTIL_FAIL) {
    state.options.repeatUntilFail = true;
    return true;
  }
  if (value.empty()) {
    *log << Logs::ERROR << "No argument specified for " << option.name << " option." << ends;
    return false;
  }
  if (option.minimum >= 0) {
    // Parsed into a local first, so a malformed number leaves the option's earlier value alone.
    // With a minimum of 1, `--repeat=0` is refused, while `--retries=0` passes.
    int count = 0;
    if (!parseCount(value, option.minimum, count)) {
      *log << Logs::ERROR << "Malformed argument to " << option.name
           << " option: " << escapeControls(value) << " (a whole number of at least "
           << option.minimum << ")" << ends;
      return false;
    }
    switch (binding->option) {
      case MAX_FAILURES: state.options.maxFailures = count; break;
      case REPEAT: state.options.repeat = count; break;
      case RETRIES: state.options.retries = count; break;
      // DURATIONS is the one numeric slot left; a new numeric option without its own case would
      // overwrite this count.
      default: state.durations = count; break;
    }
    return true;
  }
  // What remains is a file or folder name, and one that starts with a dash is refused. A file
  // really named `-out.xml` can still be given as `./-out.xml`.
  if (value[0] == '-') {
    *log << Logs::ERROR << "Malformed argument to " << option.name
         << " option: " << escapeControls(value) << ends;
    return false;
  }
  switch (binding->option) {
    case JUNIT_XML: state.files.junitXml = value; break;
    case REPORT_JSON: state.files.reportJson = value; break;
    case WRITE_STATE: state.files.writeState = value; break;
    // Only RESUME is left here.
    default: state.resumeDir = value; break;
  }
  return true;
}

std::string quoted(const std::string& tag) { return "\"" + escapeControls(tag) + "\""; }

// Finds the group that holds a test, or the family that holds a group, by walking all tags of
// `type` and their constituents. The first match wins, and empty means no parent lists the tag.
// The cost grows with the whole space, which is bearable because it is used for wording an error.
std::string parentOf(const TagSpace::Space& space, const std::string& tag, TagSpace::Node::Type type) {
  for (const std::string& parent : space.getTypedTags(type))
    for (const std::string& child : space.getConstituents(parent))
      if (child == tag) return parent;
  return std::string();
}

// What `tag` stands for in the space now, as the end of a sentence.
std::string whatIs(const TagSpace::Space& space, const std::string& tag) {
  // The kinds are tried from the most specific down, and the first that fits gives the wording. An
  // empty result means the tag is none of the four, which the clash checks below take as no clash.
  if (space.isTest(tag)) {
    const std::string group = parentOf(space, tag, TagSpace::Node::GROUP);
    if (group.empty()) return "a test whose group or family has that tag too";
    const std::string family = parentOf(space, group, TagSpace::Node::FAMILY);
    return "the test in the group " + quoted(group) + " of the family " + quoted(family);
  }
  if (space.isGroup(tag)) {
    const std::string family = parentOf(space, tag, TagSpace::Node::FAMILY);
    return family.empty() ? "a group" : "a group of the family " + quoted(family);
  }
  if (space.isFamily(tag)) return "a family";
  if (space.isShortcut(tag)) return "a shortcut";
  return std::string();
}

const char* const sOneNamespace = "; tests, groups, families and shortcuts share one namespace.";

std::string cannotRegister(const std::string& tag, const std::string& group, const std::string& family) {
  return "The test " + quoted(tag) + " (group " + quoted(group) + ", family " + quoted(family) +
         ") cannot be registered: ";
}

// Time limits: their own options, table and handler.
enum TimeSlot { TIMEOUT, TIMEOUT_GRACE, RETRIES_ON_ERROR };

// Rows in the order of TimeSlot, which handleTimeOption uses as the index; State::timeBindings has
// one element for each.
const OptionText sTimeOptions[] = {
    {"timeout", "SECONDS", "end a test that runs longer as timed out (0: no limit)", 0},
    {"timeout-grace", "SECONDS", "time a timed-out test and its design environment get to end", 0},
    {"retries-on-error", "N", "retry a design-environment, bus or time-out error N times", 0},
};

// The longest limit that is kept as given; more (days, years) is taken as this.
constexpr double sLongestSeconds = 1e8;

// Caps rather than refuses a long limit: 200000000 is stored as 100000000. Only text that
// parseDecimal rejects gives false.
bool parseSeconds(const std::string& text, double& value) {
  if (!parseDecimal(text, value)) return false;
  if (value > sLongestSeconds) value = sLongestSeconds;
  return true;
}

bool handleTimeOption(void* data, const std::string& value, Logs::Log* log) {
  auto* binding = static_cast<OptionBinding*>(data);
  RunOptions& options = binding->state->options;
  const OptionText& option = sTimeOptions[binding->option];
  if (value.empty()) {
    *log << Logs::ERROR << "No argument specified for " << option.name << " option." << ends;
    return false;
  }
  // The one count among the time options; it returns from this block, so the code below deals with
  // seconds alone.
  if (binding->option == RETRIES_ON_ERROR) {
    if (!parseCount(value, 0, options.retriesOnError)) {
      *log << Logs::ERROR << "Malformed argument to " << option.name
           << " option: " << escapeControls(value) << " (a whole number of at least 0)" << ends;
      return false;
    }
    return true;
  }
  double seconds = 0;
  if (!parseSeconds(value, seconds)) {
    *log << Logs::ERROR << "Malformed argument to " << option.name
         << " option: " << escapeControls(value) << " (seconds: a decimal number of at least 0)"
         << ends;
    return false;
  }
  (binding->option == TIMEOUT ? options.timeoutSeconds : options.graceSeconds) = seconds;
  return true;
}

void defineTimeOptions(CommandLine::Processor& processor, State& state) {
  for (int i = 0; i < static_cast<int>(state.timeBindings.size()); ++i) {
    // The processor is given the address of this element, so the State must stay where it is for
    // as long as options can be handled. A copied State would hold bindings that still point to
    // the first one.
    state.timeBindings[i] = OptionBinding{&state, i};
    CommandLine::Option& option = processor[sTimeOptions[i].name];
    option.useStringArg().setArgDescription(sTimeOptions[i].arg);
    option.setDescription(sTimeOptions[i].help)
        .setHandler(&handleTimeOption, &state.timeBindings[i]);
  }
}

// ---- the environment checks and the TOV replays

const char* const sPreflightOption = "preflight";
const char* const sPreflightHelp =
    "check the bus, the design environment, its start script and Perl, then exit";

// Registered with the State itself as `data`, not with an OptionBinding as the other handlers here
// are.
bool handlePreflight(void* data, const std::string&, Logs::Log*) {
  static_cast<State*>(data)->preflight = true;
  return true;
}

}  // namespace

void defineOptions(CommandLine::Processor& processor, State& state) {
  for (int i = 0; i < static_cast<int>(state.bindings.size()); ++i) {
    state.bindings[i] = OptionBinding{&state, i};
    CommandLine::Option& option = processor[sOptions[i].name];
    // An empty `arg` marks a plain switch, which is left without a string argument;
    // `repeat-until-fail` is the only such row.
    if (*sOptions[i].arg != '\0') option.useStringArg().setArgDescription(sOptions[i].arg);
    option.setDescription(sOptions[i].help).setHandler(&handleOption, &state.bindings[i]);
  }
  defineDistributionOptions(processor, state.distribution);
  defineTimeOptions(processor, state);
  processor[sPreflightOption].setDescription(sPreflightHelp).setHandler(&handlePreflight, &state);
}

std::string badNames(const std::string& tag, const std::string& group, const std::string& family) {
  // A lambda, so that the message prefix is built only once a fault is found and good names cost
  // just the comparisons. The first fault is the one reported: tag "A" in group "A" of family "A"
  // is told about its group.
  const auto test = [&] { return cannotRegister(tag, group, family); };
  if (tag.empty()) return test() + "it has no tag.";
  if (group.empty()) return test() + "it has no group.";
  if (family.empty()) return test() + "it has no family.";
  if (tag == group) return test() + "its group has the same tag" + sOneNamespace;
  if (tag == family) return test() + "its family has the same tag" + sOneNamespace;
  if (group == family) return test() + "its group and its family have the same tag" + sOneNamespace;
  return std::string();
}

std::string clashOf(const TagSpace::Space& space, const State& state, const std::string& tag,
                    const std::string& group, const std::string& family,
                    const std::string& refused) {
  const auto test = [&] { return cannotRegister(tag, group, family); };
  std::string bad = badNames(tag, group, family);
  if (!bad.empty()) return bad;

  const auto tagClash = [&]() -> std::string {
    // The index is asked before the tag space because its entry leads to the test's own group and
    // family, with no search for parents. An entry without a Case must have a test object, which
    // is dereferenced here.
    auto known = state.index.find(tag);
    if (known != state.index.end()) {
      const Entry& entry = known->second;
      const std::string otherGroup =
          entry.testCase != nullptr ? entry.testCase->group() : entry.test->group();
      const std::string otherFamily =
          entry.testCase != nullptr ? entry.testCase->family() : entry.test->family();
      return test() + quoted(tag) + " is already the test in the group " + quoted(otherGroup) +
             " of the family " + quoted(otherFamily) + sOneNamespace;
    }
    if (!space.isDefined(tag)) return std::string();
    const std::string existing = whatIs(space, tag);
    return existing.empty() ? existing : test() + quoted(tag) + " is already " + existing + sOneNamespace;
  };
  const auto groupClash = [&]() -> std::string {
    // A group that exists already is no clash, since many tests share one; only a name in use as
    // something else is. The family check below follows the same rule.
    if (!space.isDefined(group) || space.isGroup(group)) return std::string();
    const std::string other = whatIs(space, group);
    return other.empty() ? other : test() + "its group " + quoted(group) + " is already " + other + sOneNamespace;
  };
  const auto familyClash = [&]() -> std::string {
    if (!space.isDefined(family) || space.isFamily(family)) return std::string();
    const std::string other = whatIs(space, family);
    return other.empty() ? other
                         : test() + "its family " + quoted(family) + " is already " + other + sOneNamespace;
  };
  // After the tag space refused the test, the name it refused comes first: the refusal
  // may have left the test's own tag behind, which would otherwise be named instead.
  std::string found;
  // The assignments inside the condition rely on short-circuiting: `found` holds the first text
  // that is not empty. If neither check explains the refusal, control falls through to the usual
  // order of tag, group, family.
  if (!refused.empty() && refused == group) {
    if (!(found = groupClash()).empty() || !(found = familyClash()).empty()) return found;
  } else if (!refused.empty() && refused == family) {
    if (!(found = familyClash()).empty() || !(found = groupClash()).empty()) return found;
  }
  if (!(found = tagClash()).empty() || !(found = groupClash()).empty()) return found;
  return familyClash();
}

std::string registrationFailure(const TagSpace::Space& space, const std::string& what) {
  // The tag-space exceptions read "<kind> tag: <tag>".
  const std::size_t colon = what.find(": ");
  // Cuts at the first ": ", so "Unknown tag: a: b" yields the tag "a: b". Text without that
  // separator yields an empty tag.
  const std::string tag = colon == std::string::npos ? std::string() : what.substr(colon + 2);
  std::string text = "The tests could not be registered: " + escapeControls(what) + "\n    ";
  const std::string existing = whatIs(space, tag);
  // The kind is looked up first because it says more; isDefined alone tells only that the space
  // knows the name.
  if (!existing.empty())
    text += quoted(tag) + " is already " + existing + sOneNamespace;
  else if (space.isDefined(tag))
    text += quoted(tag) + " is named by a shortcut or the selection but defined by nothing.";
  else
    text += quoted(tag) + " is not defined.";
  return text;
}

}  // namespace Orvane::Runner::Detail

namespace Orvane::Runner {

std::string optionsHelp() {
  std::string text = "Runner options:\n";
  for (const auto& option : Detail::sOptions) {
    std::string left = std::string("      --") + option.name;
    if (*option.arg != '\0') left += std::string("=") + option.arg;
    // Help texts start in column 30: `--max-failures=N` with its indent is 22 characters and gets
    // 8 spaces. An entry of 30 or more gets a single space, so the two never run together.
    if (left.size() < 30) left.append(30 - left.size(), ' ');
    else left += ' ';
    text += left + option.help + "\n";
  }
  for (const auto& option : Detail::sTimeOptions) {
    // Adds "=" without a test, so every row of sTimeOptions needs an argument name.
    std::string left = std::string("      --") + option.name + "=" + option.arg;
    if (left.size() < 30)
      left.append(30 - left.size(), ' ');
    else
      left += ' ';
    text += left + option.help + "\n";
  }
  text += Detail::distributionHelp();
  {
    std::string left = std::string("      --") + Detail::sPreflightOption;
    // There is no length check as in the loops above: the option name must stay within 22
    // characters, or the unsigned subtraction wraps to a huge count. "preflight" makes 17
    // characters and gets 13 spaces.
    left.append(30 - left.size(), ' ');
    text += left + Detail::sPreflightHelp + "\n";
  }
  text +=
      "\n"
      "A failed test that sent TOV scripts leaves TAG.tov, a replay for zerithde --run,\n"
      "in the --write-state folder, else beside the --junit-xml report; with neither,\n"
      "no replay is written.\n";
  // These numbers are plain text, tied to no constant, so a change to the run's exit codes has to
  // be repeated here by hand.
  text +=
      "\n"
      "Exit status of a run: 0 every test passed (skipped and flaky tests allowed),\n"
      "1 a bad command line, a failed start or an unknown tag, 2 a test failed,\n"
      "3 a test ended in an error (an exception, the infrastructure) and none failed,\n"
      "  or a timed-out test did not return and the run was ended,\n"
      "4 nothing was selected.\n";
  return text;
}

}  // namespace Orvane::Runner
