#include <orvane/runner/JUnitReport.h>

#include <orvane/runner/detail/ReportFile.h>
#include <orvane/runner/detail/XmlText.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Layout. The report must be complete after every test at a constant cost per test,
// yet a <testsuite> carries its counts in attributes, which come before its children.
// So while the run goes on:
//   - each contiguous stretch of one family's tests, in run order, is a <testsuite> of
//     its own, and the file always ends in the closing tail "</testsuite></testsuites>";
//   - a test's <testcase> is written together with a fresh tail where the old tail
//     began, in one pwrite, so the file is whole before and after that call;
//   - the suite's counts live in a fixed-width stretch of its start tag (attributes
//     followed by padding blanks, which XML allows before '>'), rewritten in place
//     with a second small pwrite; a stretch that starts a suite is written whole at once.
//     A kill between the two writes leaves the counts one test behind, never invalid.
// The root's counts have a fixed-width stretch too, left blank until the run ends.
// At runEnded the totals go into it; if a family's tests ran in more than one stretch,
// the file is rewritten once in its final form, one <testsuite> per family, over the
// old content (which it never exceeds) and then cut to length: trailing blanks after
// the root element are allowed, so the file stays valid between the two calls.
namespace Orvane::Runner {

namespace {

using Detail::appendSeconds;
using Detail::appendUnsigned;
using Detail::appendXmlAttribute;
using Detail::appendXmlText;

constexpr std::string_view sProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
constexpr std::string_view sEmptyTail = "</testsuites>\n";
constexpr std::string_view sSuiteEnd = "</testsuite>\n";
constexpr std::string_view sSuiteTail = "</testsuite>\n</testsuites>\n";
// Room for four ten-digit counts and a time of nine integer digits and three decimals.
constexpr std::size_t sCountersWidth = 104;

struct Counts {
  unsigned long tests = 0, failures = 0, errors = 0, skipped = 0;
  double seconds = 0;

  void add(const Result& r) {
    ++tests;
    switch (r.status) {
      case Status::FAILED: ++failures; break;
      case Status::ERROR:
      case Status::TIMEOUT: ++errors; break;
      case Status::SKIPPED:
      case Status::NOT_RUN: ++skipped; break;
      case Status::PASSED:
      case Status::FLAKY: break;
    }
    if (r.seconds > 0) seconds += r.seconds;
  }
};

void appendCounters(std::string& out, const Counts& c) {
  const std::size_t start = out.size();
  out += " tests=\"";
  appendUnsigned(out, c.tests);
  out += "\" failures=\"";
  appendUnsigned(out, c.failures);
  out += "\" errors=\"";
  appendUnsigned(out, c.errors);
  out += "\" skipped=\"";
  appendUnsigned(out, c.skipped);
  out += "\" time=\"";
  appendSeconds(out, c.seconds, 3);
  out += '"';
  const std::size_t used = out.size() - start;
  if (used < sCountersWidth) out.append(sCountersWidth - used, ' ');
}

void appendProperty(std::string& out, const char* name, std::string_view value) {
  out += "   <property name=\"";
  out += name;
  out += "\" value=\"";
  appendXmlAttribute(out, value);
  out += "\"/>\n";
}

void appendNumberProperty(std::string& out, const char* name, long long value) {
  std::string digits;
  Detail::appendSigned(digits, value);
  appendProperty(out, name, digits);
}

void appendMessageAttribute(std::string& out, std::string_view message) {
  if (message.empty()) return;
  out += " message=\"";
  appendXmlAttribute(out, message);
  out += '"';
}

void appendTestCase(std::string& out, const Result& r) {
  out += " <testcase classname=\"";
  appendXmlAttribute(out, r.family);
  out += '.';
  appendXmlAttribute(out, r.group);
  out += "\" name=\"";
  appendXmlAttribute(out, r.tag);
  out += "\" time=\"";
  appendSeconds(out, r.seconds, 3);
  out += "\">\n  <properties>\n";
  appendProperty(out, "status", statusName(r.status));
  appendNumberProperty(out, "weight", r.weight);
  appendProperty(out, "family", r.family);
  appendProperty(out, "group", r.group);
  for (const std::string& shortcut : r.shortcuts) appendProperty(out, "shortcut", shortcut);
  appendNumberProperty(out, "attempts", r.attempts);
  if (r.status == Status::FLAKY) appendProperty(out, "flaky", "true");
  out += "  </properties>\n";

  switch (r.status) {
    case Status::FAILED:
      out += "  <failure";
      appendMessageAttribute(out, r.message);
      out += "/>\n";
      break;
    case Status::ERROR:
    case Status::TIMEOUT: {
      out += "  <error";
      const std::string_view kind = r.errorKind.empty() && r.status == Status::TIMEOUT
                                        ? std::string_view(ErrorKind::TIMEOUT)
                                        : std::string_view(r.errorKind);
      if (!kind.empty()) {
        out += " type=\"";
        appendXmlAttribute(out, kind);
        out += '"';
      }
      appendMessageAttribute(out, r.message);
      out += "/>\n";
      break;
    }
    case Status::SKIPPED:
      out += "  <skipped";
      appendMessageAttribute(out, r.message);
      out += "/>\n";
      break;
    case Status::NOT_RUN:
      out += "  <skipped";
      appendMessageAttribute(
          out, r.message.empty() ? std::string_view(statusName(r.status)) : std::string_view(r.message));
      out += "/>\n";
      break;
    case Status::PASSED:
    case Status::FLAKY: break;
  }

  // A log that was cut ends with the runner's own "… N more bytes" line.
  if (!r.log.empty()) {
    out += "  <system-out>";
    for (const LogLine& line : r.log) {
      if (const char* label = Detail::logTypeLabel(line.type)) {
        out += '[';
        out += label;
        out += "] ";
      }
      appendXmlText(out, line.text);
      out += '\n';
    }
    out += "</system-out>\n";
  }
  out += " </testcase>\n";
}

std::string timestampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "1970-01-01T00:00:00";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

struct JUnitReport::State {
  struct Family {
    std::string name;
    std::string timestamp;  ///< when its first stretch began
    Counts counts;
    int stretches = 0;
  };
  struct Case {
    off_t at;
    std::size_t size;
    std::size_t family;
  };

  std::string path;
  Quen::Fd fd;
  bool created = false;  ///< open() made the file
  bool canSignal = true;  ///< see Detail::openReport
  bool started = false;
  bool broken = false;  ///< a write failed: the report stops where it was

  off_t tailAt = 0;  ///< where the closing tail starts
  bool inSuite = false;
  std::size_t suiteFamily = 0;
  off_t suiteCountersAt = 0;
  Counts suiteCounts;

  std::vector<Family> families;
  std::unordered_map<std::string, std::size_t> familyIndex;
  std::vector<Case> cases;
  Counts total;
  std::string buffer;  ///< reused for every write: no allocation per test once warm
  std::string counters;

  bool put(std::string_view data, off_t at) {
    if (broken) return false;
    if (Detail::pwriteAll(fd.get(), data, at, canSignal)) return true;
    broken = true;
    Detail::noteOnStderr("[ERROR] the JUnit report " + Detail::quoted(path) + " stops here: " +
                         std::strerror(errno));
    return false;
  }

  // After a test case that could not be written whole, the closing tail goes back where
  // it was and the file is cut after it: the report keeps every test before that one.
  // Rewriting bytes the file already had needs no new room, so this works on a full
  // disk and under a size limit too.
  void restoreTail(std::string_view tail) {
    if (Detail::pwriteAll(fd.get(), tail, tailAt, canSignal))
      (void)Quen::retryOnEintr(
          [&] { return ::ftruncate(fd.get(), tailAt + static_cast<off_t>(tail.size())); });
  }

  void start() {
    Detail::truncateReport(fd.get());
    started = true;
    broken = false;
    inSuite = false;
    families.clear();
    familyIndex.clear();
    cases.clear();
    total = Counts();
    buffer.assign(sProlog);
    buffer.append(sCountersWidth, ' ');
    buffer += ">\n";
    tailAt = static_cast<off_t>(buffer.size());
    buffer += sEmptyTail;
    put(buffer, 0);
  }

  std::size_t family(const std::string& name) {
    auto [it, added] = familyIndex.emplace(name, families.size());
    if (added) families.push_back({name, timestampNow(), Counts(), 0});
    return it->second;
  }

  void add(const Result& r) {
    if (broken) return;
    buffer.clear();
    const std::string_view oldTail = inSuite ? sSuiteTail : sEmptyTail;
    const bool newSuite = !inSuite || families[suiteFamily].name != r.family;
    if (newSuite) {
      if (inSuite) buffer += sSuiteEnd;
      suiteFamily = family(r.family);
      Family& f = families[suiteFamily];
      ++f.stretches;
      buffer += "<testsuite name=\"";
      appendXmlAttribute(buffer, f.name);
      buffer += "\" timestamp=\"";
      buffer += f.timestamp;
      buffer += '"';
      suiteCountersAt = tailAt + static_cast<off_t>(buffer.size());
      suiteCounts = Counts();
      suiteCounts.add(r);
      appendCounters(buffer, suiteCounts);
      buffer += ">\n";
      inSuite = true;
    } else {
      suiteCounts.add(r);
    }
    families[suiteFamily].counts.add(r);
    total.add(r);

    const std::size_t caseStart = buffer.size();
    appendTestCase(buffer, r);
    cases.push_back({tailAt + static_cast<off_t>(caseStart), buffer.size() - caseStart, suiteFamily});
    const off_t newTail = tailAt + static_cast<off_t>(buffer.size());
    buffer += sSuiteTail;
    if (!put(buffer, tailAt)) {
      restoreTail(oldTail);
      return;
    }
    tailAt = newTail;
    if (!newSuite) {
      counters.clear();
      appendCounters(counters, suiteCounts);
      put(counters, suiteCountersAt);
    }
  }

  void finish() {
    if (broken) return;
    counters.clear();
    appendCounters(counters, total);
    bool regroup = false;
    for (const Family& f : families) regroup = regroup || f.stretches > 1;
    if (!regroup) {
      put(counters, static_cast<off_t>(sProlog.size()));
      return;
    }

    // Some family ran in several stretches: gather each family's test cases, in run
    // order, under one suite. The cases are read back from the file rather than kept
    // in memory during the run.
    const std::size_t oldSize = static_cast<std::size_t>(tailAt) + sSuiteTail.size();
    std::string old(oldSize, '\0');
    std::size_t got = 0;
    while (got < oldSize) {
      const ssize_t n = Quen::retryOnEintr(
          [&] { return ::pread(fd.get(), &old[got], oldSize - got, static_cast<off_t>(got)); });
      if (n <= 0) {
        // The file changed under the report: keep the stretches, and fix the totals only.
        put(counters, static_cast<off_t>(sProlog.size()));
        return;
      }
      got += static_cast<std::size_t>(n);
    }
    std::vector<std::vector<std::size_t>> byFamily(families.size());
    for (std::size_t i = 0; i < cases.size(); ++i) byFamily[cases[i].family].push_back(i);

    std::string out(sProlog);
    out += counters;
    out += ">\n";
    for (std::size_t f = 0; f < families.size(); ++f) {
      out += "<testsuite name=\"";
      appendXmlAttribute(out, families[f].name);
      out += "\" timestamp=\"";
      out += families[f].timestamp;
      out += '"';
      appendCounters(out, families[f].counts);
      out += ">\n";
      for (const std::size_t i : byFamily[f]) out.append(old, static_cast<std::size_t>(cases[i].at), cases[i].size);
      out += sSuiteEnd;
    }
    out += sEmptyTail;
    const std::size_t finalSize = out.size();
    if (finalSize < oldSize) out.append(oldSize - finalSize, ' ');
    if (!put(out, 0)) return;
    (void)Quen::retryOnEintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(finalSize)); });
  }
};

JUnitReport::JUnitReport(std::string path) : mState(std::make_unique<State>()) {
  mState->path = std::move(path);
}

JUnitReport::~JUnitReport() = default;

bool JUnitReport::intact() const { return !mState->broken; }

bool JUnitReport::open(std::string& error) {
  return Detail::openReport(mState->path, O_RDWR | O_CREAT, true, "JUnit report", mState->fd, error,
                            &mState->created, &mState->canSignal);
}

void JUnitReport::abandon() { Detail::abandonReport(mState->path, mState->fd, mState->created); }

void JUnitReport::runStarted(const RunSummary&) {
  if (mState->fd) mState->start();
}

void JUnitReport::testStarted(const Result&, int, int) {
  // A JUnit report holds finished tests only.
}

void JUnitReport::testEnded(const Result& result, int, int) {
  if (!mState->fd) return;
  if (!mState->started) mState->start();
  mState->add(result);
}

void JUnitReport::runEnded(const RunSummary&) {
  if (!mState->fd) return;
  if (!mState->started) mState->start();
  mState->finish();
  mState->started = false;
}

}  // namespace Orvane::Runner
