#pragma once

#include <orvane/Export.h>
#include <orvane/utils/PerlTypes.h>

/// The native Perl module "Orvane::Tests::PerlScript": Perl code holding a blessed
/// reference to a test (PerlScript::newTestReference) logs through it with
/// $test->debug($text), info, warning and error, at the matching severity.
extern "C" {

/// Registers the four methods of the module; returns one true value to Perl.
ORVANE_API void boot_Orvane__Tests__PerlScript(PerlInterpreter* my_perl, CV* cv);
ORVANE_API void XS_Orvane__Tests__PerlScript_debug(PerlInterpreter* my_perl, CV* cv);
ORVANE_API void XS_Orvane__Tests__PerlScript_info(PerlInterpreter* my_perl, CV* cv);
ORVANE_API void XS_Orvane__Tests__PerlScript_warning(PerlInterpreter* my_perl, CV* cv);
ORVANE_API void XS_Orvane__Tests__PerlScript_error(PerlInterpreter* my_perl, CV* cv);

}  // extern "C"
