#pragma once

#include <orvane/invksvc/PerlTypes.h>

#include <string>

// Direct use of the Perl runtime for the tests, kept in one source file because
// Perl's headers define macros that clash with the test framework's.
namespace Orvane::TestSupport {

/// A native module "Probe" whose bootstrap defines Probe::answer, returning `value`.
void bootProbe42(PerlInterpreter* my_perl, CV* cv);
void bootProbe7(PerlInterpreter* my_perl, CV* cv);

/// A new integer scalar on the current interpreter; release it with releaseScalar().
SV* newIntScalar(long value);
long intOf(SV* scalar);
void releaseScalar(SV* scalar);
/// The current interpreter's $@.
std::string lastError();
/// The current interpreter, or null.
PerlInterpreter* currentInterpreter();

}  // namespace Orvane::TestSupport
