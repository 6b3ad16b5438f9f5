#pragma once

#include <orvane/modules/PerlModule.h>
#include <orvane/utils/PerlTypes.h>

// Shared inside the Perl module only; nothing here is visible outside it.
namespace Orvane::Modules {

/// The host liborvane attached to the module.
const PerlHost& perlHost();

/// The test that `referent` (what a test reference refers to) stands for. A scalar that
/// newTestReference made stands for its test while its value is still that address;
/// any other blessed scalar for the address it holds. Null for 0, for a value that is no
/// number, and for a made reference whose value was changed.
Tests::_Test* referredTest(PerlInterpreter* my_perl, SV* referent);

}  // namespace Orvane::Modules

// The logging module's native functions, made by xsubpp from the glue file.
extern "C" {
void boot_Orvane__Tests__PerlScript(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_debug(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_info(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_warning(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_error(PerlInterpreter* my_perl, CV* cv);
}
