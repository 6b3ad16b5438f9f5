/*
 * Holds a function-style test's names, body and optional settings; the setters return the same
 * object, so calls can be chained.
 */
#include <orvane/runner/Case.h>

#include <utility>

namespace Orvane::Tests {

Case::Case(std::string family, std::string group, std::string tag, Body body)
    : mFamily(std::move(family)),
      mGroup(std::move(group)),
      mTag(std::move(tag)),
      mBody(std::move(body)) {}

Case& Case::withWeight(int weight) {
  mWeight = weight;
  return *this;
}

Case& Case::onlyIf(Prerequisite prerequisite, std::string reason) {
  // A second call replaces the condition and its reason together.
  mRequirement = std::make_shared<const Requirement>(
      Requirement{std::move(prerequisite), std::move(reason)});
  return *this;
}

Case& Case::withTimeout(double seconds) {
  // A negative or non-numeric limit would read as "the runner's"; it is taken as none.
  mTimeout = seconds >= 0 ? seconds : 0;
  return *this;
}

bool Case::prerequisitesSatisfied() const {
  // Calling an empty std::function would throw std::bad_function_call, so a null prerequisite
  // counts as satisfied.
  return !mRequirement || !mRequirement->prerequisite || mRequirement->prerequisite();
}

std::string Case::skipReason() const { return mRequirement ? mRequirement->reason : std::string(); }

}  // namespace Orvane::Tests
