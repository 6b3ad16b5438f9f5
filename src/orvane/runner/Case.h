#pragma once

#include <orvane/Export.h>

#include <functional>
#include <memory>
#include <string>

namespace Orvane::Tests {

class Check;

/// A test written as a function: its family, group and tag, and a body that receives
/// a Check. Register it with App::addTest; the runner runs the body with a fresh test
/// object each time, so a Case itself holds only its names and its function.
///
///     app.addTest(Case("arithmetic", "addition", "add-small",
///                      [](Check& c) { ORVANE_EXPECT_EQ(c, 2 + 3, 5); }));
///
/// Tests, groups, families and shortcuts share one namespace: a tag names one of them.
class ORVANE_API Case {
 public:
  using Body = std::function<void(Check&)>;
  using Prerequisite = std::function<bool()>;

  Case(std::string family, std::string group, std::string tag, Body body);

  /// The weight in the run's score; 1 unless set.
  Case& withWeight(int weight);
  /// The test runs only when `prerequisite` returns true; otherwise it is skipped
  /// with `reason` as its message.
  Case& onlyIf(Prerequisite prerequisite, std::string reason);
  /// The test's own time limit, which wins over the runner's --timeout: `seconds`
  /// above 0, or 0 for no limit at all.
  Case& withTimeout(double seconds);

  const std::string& family() const { return mFamily; }
  const std::string& group() const { return mGroup; }
  const std::string& tag() const { return mTag; }
  int weight() const { return mWeight; }
  /// As _Test::timeoutSeconds(): below 0 (unless withTimeout was called) the runner's.
  double timeoutSeconds() const { return mTimeout; }
  const Body& body() const { return mBody; }
  /// True without a prerequisite.
  bool prerequisitesSatisfied() const;
  /// Empty without a prerequisite.
  std::string skipReason() const;

 private:
  // Few tests have a prerequisite, so it costs one pointer in the others.
  struct Requirement {
    Prerequisite prerequisite;
    std::string reason;
  };

  std::string mFamily;
  std::string mGroup;
  std::string mTag;
  Body mBody;
  std::shared_ptr<const Requirement> mRequirement;
  int mWeight = 1;
  double mTimeout = -1;
};

}  // namespace Orvane::Tests
