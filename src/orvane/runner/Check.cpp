#include <orvane/runner/Check.h>

#include <orvane/tagspace/_Test.h>

#include <cstring>

namespace Orvane::Tests {

Check::Check(_Test& test) : mTest(test) {}

bool Check::expect(bool condition, const std::string& text, const char* file, int line) {
  if (!condition) fail(text.empty() ? "expectation failed" : text, file, line);
  return condition;
}

void Check::require(bool condition, const std::string& text, const char* file, int line) {
  if (!expect(condition, text, file, line)) throw Stop();
}

void Check::fail(const std::string& text, const char* file, int line) {
  ++mFailures;
  // The base name is enough to find the line and keeps the report readable whatever
  // path the compiler was given.
  const char* base = file != nullptr ? std::strrchr(file, '/') : nullptr;
  const std::string where = base != nullptr ? base + 1 : (file != nullptr ? file : "");
  mTest.error(where + ":" + std::to_string(line) + ": " + text);
}

void Check::debug(const std::string& text) { mTest.debug(text); }
void Check::info(const std::string& text) { mTest.info(text); }
void Check::warning(const std::string& text) { mTest.warning(text); }

}  // namespace Orvane::Tests
