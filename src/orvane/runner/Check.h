#pragma once

#include <orvane/Export.h>

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Orvane::Tests {

class _Test;

namespace Detail {

template <typename T, typename = void>
struct Printable : std::false_type {};
template <typename T>
struct Printable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

// Strings are quoted so that "3" and 3 tell apart in a message; anything else goes
// through its stream operator, and a type without one shows as such.
template <typename T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return "\"" + std::string(std::string_view(value)) + "\"";
  } else if constexpr (Printable<T>::value) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return "(a value that cannot be printed)";
  }
}

}  // namespace Detail

/// What a test written as a Case receives: expectations that record a failure with the
/// file and line of the call and let the test go on, and requirements that end it.
/// Every failure is one ERROR message on the test's log, which is what fails the test,
/// so a Check also works inside the exec() of a class derived from Test<T>.
///
///     c.expect(sum == 5, "2 + 3 is 5");       // goes on when it fails
///     c.expectEq(word, "SMOKE");              // shows both values
///     c.require(file.good(), "file opened");  // ends the test when it fails
///
/// The file and line are the caller's (the default arguments are evaluated where the
/// call is written); the macros ORVANE_EXPECT and friends add the expression's text.
class ORVANE_API Check {
 public:
  /// Thrown by a failed requirement to end the test; the runner counts it as the
  /// failure already recorded, not as an error.
  struct Stop {};

  explicit Check(_Test& test);

  /// Records a failure when `condition` is false; returns `condition`.
  bool expect(bool condition, const std::string& text = std::string(),
              const char* file = __builtin_FILE(), int line = __builtin_LINE());

  /// Records a failure showing both values when `a == b` is false.
  template <typename A, typename B>
  bool expectEq(const A& a, const B& b, const std::string& text = std::string(),
                const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (a == b) return true;
    std::string what = Detail::show(a) + " != " + Detail::show(b);
    fail(text.empty() ? what : text + ": " + what, file, line);
    return false;
  }

  /// Like expect, but a failure ends the test.
  void require(bool condition, const std::string& text = std::string(),
               const char* file = __builtin_FILE(), int line = __builtin_LINE());

  template <typename A, typename B>
  void requireEq(const A& a, const B& b, const std::string& text = std::string(),
                 const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (!expectEq(a, b, text, file, line)) throw Stop();
  }

  /// Records a failure: "file:line: text" (the file's base name) as an ERROR message.
  void fail(const std::string& text, const char* file = __builtin_FILE(),
            int line = __builtin_LINE());

  /// Reports on the test's log without failing it.
  void debug(const std::string& text);
  void info(const std::string& text);
  void warning(const std::string& text);

  int failures() const { return mFailures; }
  _Test& test() { return mTest; }

 private:
  _Test& mTest;
  int mFailures = 0;
};

}  // namespace Orvane::Tests

/// expect/require with the expression's own text as the message.
#define ORVANE_EXPECT(check, condition) (check).expect((condition), #condition, __FILE__, __LINE__)
#define ORVANE_EXPECT_EQ(check, a, b) (check).expectEq((a), (b), #a " == " #b, __FILE__, __LINE__)
#define ORVANE_REQUIRE(check, condition) \
  (check).require((condition), #condition, __FILE__, __LINE__)
#define ORVANE_REQUIRE_EQ(check, a, b) \
  (check).requireEq((a), (b), #a " == " #b, __FILE__, __LINE__)
