/*
 * Gives the tests direct access to the Perl runtime. Each bootstrap function installs a Perl sub
 * that returns a fixed integer, and the scalar helpers work on whichever interpreter is current
 * for the calling thread. PERL_NO_GET_CONTEXT removes Perl's implicit lookup, so dTHX fetches that
 * interpreter; a test must make one current before it creates, reads or releases a scalar.
 */
#include "PerlProbe.h"

#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <XSUB.h>
#include <perl.h>

namespace Orvane::TestSupport {

namespace {

void answer42(pTHX_ CV* cv) {
  PERL_UNUSED_VAR(cv);
  dXSARGS;
  PERL_UNUSED_VAR(items);
  XSRETURN_IV(42);
}

void answer7(pTHX_ CV* cv) {
  PERL_UNUSED_VAR(cv);
  dXSARGS;
  PERL_UNUSED_VAR(items);
  XSRETURN_IV(7);
}

}  // namespace

void bootProbe42(pTHX_ CV* cv) {
  PERL_UNUSED_VAR(cv);
  dXSARGS;
  PERL_UNUSED_VAR(items);
  newXS("Probe::answer", answer42, __FILE__);
  XSRETURN_YES;
}

void bootProbe7(pTHX_ CV* cv) {
  PERL_UNUSED_VAR(cv);
  dXSARGS;
  PERL_UNUSED_VAR(items);
  // Both bootstraps define the same sub name, so the number it returns tells which of them ran
  // last.
  newXS("Probe::answer", answer7, __FILE__);
  XSRETURN_YES;
}

SV* newIntScalar(long value) {
  dTHX;
  return newSViv(value);
}

long intOf(SV* scalar) {
  dTHX;
  return static_cast<long>(SvIV(scalar));
}

void releaseScalar(SV* scalar) {
  dTHX;
  SvREFCNT_dec(scalar);
}

// Copies by length, so the result stays valid after $@ changes and keeps embedded NUL characters.
std::string lastError() {
  dTHX;
  STRLEN length = 0;
  const char* text = SvPV(ERRSV, length);
  return std::string(text, length);
}

PerlInterpreter* currentInterpreter() { return static_cast<PerlInterpreter*>(PERL_GET_THX); }

}  // namespace Orvane::TestSupport
