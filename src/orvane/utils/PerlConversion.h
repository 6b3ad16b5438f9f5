#pragma once

#include <orvane/Export.h>
#include <orvane/utils/PerlTypes.h>

#include <list>
#include <string>

namespace Orvane::Utils {

/// A new Perl array holding a copy of each string, in order, embedded NUL bytes
/// included; the caller owns it. Works on the current interpreter, which the caller
/// has made current (InvkSvc::PerlScript::setContext). Null when the array cannot be
/// made or filled.
ORVANE_API AV* convertStringList_STL2Perl(const std::list<std::string>& strings);

}  // namespace Orvane::Utils
