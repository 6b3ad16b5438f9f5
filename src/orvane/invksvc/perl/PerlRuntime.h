#pragma once

#include <orvane/invksvc/PerlTypes.h>
#include <orvane/invksvc/detail/PerlModule.h>

// Shared inside the Perl module only; nothing here is visible outside it.
namespace Orvane::InvkSvc::Detail {

/// The host liborvane handed to the module's entry point.
const PerlHost& perlHost();

}  // namespace Orvane::InvkSvc::Detail

// The logging module's native functions, made by xsubpp from the glue file.
extern "C" {
void boot_Orvane__Tests__PerlScript(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_debug(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_info(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_warning(PerlInterpreter* my_perl, CV* cv);
void XS_Orvane__Tests__PerlScript_error(PerlInterpreter* my_perl, CV* cv);
}
