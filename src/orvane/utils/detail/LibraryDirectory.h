#pragma once

#include <string>

namespace Orvane::Utils::Detail {

/// The directory that holds liborvane itself; the modules that the library opens on
/// first use (the Qt and Perl parts) are installed beside it. "." when unknown.
std::string libraryDirectory();

}  // namespace Orvane::Utils::Detail
