/* The native module "Orvane::Tests::PerlScript", turned into C++ by xsubpp at build
 * time and linked into the Perl module. Each method hands one message to a test's log
 * through liborvane. Perl errors jump over the frames they leave, so C++ objects are
 * only made by the host's delivery, after every Perl call that may raise one has
 * returned. */
#include "PerlRuntime.h"

#include <cstddef>

#define PERL_NO_GET_CONTEXT
#define PERL_EUPXS_ALWAYS_EXPORT
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

namespace {

using Deliver = Orvane::Modules::PerlHost::Deliver;

/* Returns false, after the warning, when `self` is not a reference to a blessed scalar.
 * A blessed scalar that names no test (0, a string, a made reference whose value was
 * changed) is a Perl error, as using it would crash the host. */
bool logMessage(pTHX_ SV* self, SV* message, const char* method, Deliver deliver) {
  STRLEN length = 0;
  const char* text = SvPV(message, length);
  if (!sv_isobject(self) || SvTYPE(SvRV(self)) != SVt_PVMG) {
    Perl_warn(aTHX_ "Orvane::Tests::PerlScript::%s() -- THIS is not a blessed SV reference",
              method);
    return false;
  }
  Orvane::Tests::_Test* test = Orvane::Modules::referredTest(aTHX_ SvRV(self));
  if (test == nullptr)
    Perl_croak(aTHX_ "Orvane::Tests::PerlScript::%s() -- THIS does not refer to a test", method);
  deliver(test, text, static_cast<std::size_t>(length));
  return true;
}

}  // namespace

#define ORVANE_LOG_METHOD(method)                                 \
  do {                                                            \
    Deliver deliver = Orvane::Modules::perlHost().method; \
    if (!logMessage(aTHX_ THIS, msg, #method, deliver)) {         \
      ST(0) = &PL_sv_undef;                                       \
      XSRETURN(1);                                                \
    }                                                             \
    XSRETURN_EMPTY;                                               \
  } while (0)

MODULE = Orvane::Tests::PerlScript  PACKAGE = Orvane::Tests::PerlScript

PROTOTYPES: DISABLE

void
debug(THIS, msg)
    SV* THIS
    SV* msg
  PPCODE:
    ORVANE_LOG_METHOD(debug);

void
info(THIS, msg)
    SV* THIS
    SV* msg
  PPCODE:
    ORVANE_LOG_METHOD(info);

void
warning(THIS, msg)
    SV* THIS
    SV* msg
  PPCODE:
    ORVANE_LOG_METHOD(warning);

void
error(THIS, msg)
    SV* THIS
    SV* msg
  PPCODE:
    ORVANE_LOG_METHOD(error);
