#pragma once

#include <orvane/Export.h>

#include <string>

/// The file-system support layer that the rest of the framework is written against:
/// existence and directory tests, directory listing, a whole-line reader and a
/// string comparison. It keeps the few platform calls in one place.
namespace Orvane::Utils::FileSystem {

/// True when something exists at `path` (a dangling symbolic link does not).
ORVANE_API bool exists(const std::string& path);
/// True when `path` names a directory, following symbolic links.
ORVANE_API bool isDirectory(const std::string& path);
/// Zero for equal texts, like strcmp. Null pointers compare equal only to each other.
ORVANE_API int compare(const char* a, const char* b);

}  // namespace Orvane::Utils::FileSystem
