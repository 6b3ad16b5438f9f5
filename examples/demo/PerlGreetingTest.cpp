#include "PerlGreetingTest.h"

#include <orvane/Config.h>
#if ORVANE_WITH_PERL
#include <orvane/invksvc/PerlScript.h>
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Demo {

#if ORVANE_WITH_PERL
namespace {

const char* const sGreetingScript =
    "sub greet {\n"
    "  my ($test) = @_;\n"
    "  my $greeting = 'Hello from Perl ' . $^V;\n"
    "  $test->info($greeting);\n"
    "  return length $greeting;\n"
    "}\n"
    "sub expected { return length('Hello from Perl ' . $^V) }\n";

// The interpreter reads its script file once, at its start; the file goes right after.
std::string writeScript() {
  const char* base = std::getenv("TMPDIR");
  std::string path =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvane-greeting-XXXXXX.pl";
  const int fd = ::mkstemps(path.data(), 3);
  if (fd < 0) return "";
  const std::string text = sGreetingScript;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return "";
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace
#endif

bool PerlGreetingTest::prerequisitesSatisfied() { return ORVANE_WITH_PERL != 0; }

int PerlGreetingTest::exec() {
#if ORVANE_WITH_PERL
  using Orvane::InvkSvc::PerlScript;
  // The application registers the logging module at start-up; registering it again
  // replaces the entry with itself, so the test also runs on its own.
  PerlScript::registerStandardAutoloadModules();
  const std::string path = writeScript();
  if (path.empty()) {
    error("cannot write the greeting script");
    return 1;
  }
  PerlScript perl(path);
  SV* self = perl.newTestReference(this);
  ::unlink(path.c_str());
  const int expected = perl.evalInt("expected");
  const int length = perl.evalInt("greet", self);
  perl.releaseReference(self);
  if (expected <= 0 || length != expected) {
    error("the Perl greeting returned " + std::to_string(length) + " instead of " +
          std::to_string(expected));
    return 1;
  }
  return 0;
#else
  error("this Orvane was built without Perl");
  return 1;
#endif
}

}  // namespace Demo
