/*
 * Finds the start script and handles time limits: one function reads a limit in seconds from the
 * environment, another turns a deadline into a millisecond count that fits an int.
 */
#include <orvane/invksvc/detail/Link.h>

#include <orvane/invksvc/TOVScript.h>

#include <climits>
#include <cstdlib>

namespace Orvane::InvkSvc::detail {

std::string* findStartScript() {
  if (const char* home = std::getenv("HOME")) {
    if (std::string* found =
            TOVScript::findScriptFile(std::string(home) + "/zerith/orvane/tov/Orvane", false))
      return found;
  }
  const char* zerithDir = std::getenv("ZERITH_DIR");
  if (zerithDir == nullptr) return nullptr;
  if (std::string* found =
          TOVScript::findScriptFile(std::string(zerithDir) + "/custom/orvane/tov/Orvane", false))
    return found;
  return TOVScript::findScriptFile(std::string(zerithDir) + "/orvane/tov/Orvane", false);
}

double secondsFromEnvironment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // A trailing character rejects the value, so "5s" gives the fallback; the negated test also
  // catches NaN, and with a 32-bit int the upper bound is 2147483.647 seconds.
  if (*end != '\0' || !(seconds > 0) || seconds > INT_MAX / 1000.0) return fallback;
  return seconds;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // With 0.4 ms left this gives 1; truncating would give 0 and end the wait early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace Orvane::InvkSvc::detail
