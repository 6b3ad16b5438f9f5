#pragma once

#include <orvane/Export.h>
#include <orvane/utils/DirectoryExceptions.h>

#include <list>
#include <string>

namespace Orvane::Utils {

/// Returns when `path` names a directory that can be opened for listing. Throws
/// NonExistentDirException when nothing is there, UnreadableDirException otherwise.
ORVANE_API void dirExists(const std::string& path);

/// Appends the entries of `directory` whose names end with `extension` (letter case
/// ignored; "" accepts every entry) to `files`, in the order the system lists them,
/// never "." or "..". The extension "/" selects subdirectories instead. Entries are
/// reported as "directory/name" when `fullPath` is true, else by bare name, and lose
/// their extension unless `keepExtension` is true. With `recursive`, every
/// subdirectory's entries follow right after it (depth first), reported the same way.
/// False when `directory`, or a subdirectory reached by recursion, cannot be opened;
/// what was appended before stays.
ORVANE_API bool getDirectoryFiles(const std::string& directory, std::list<std::string>& files,
                                  const std::string& extension, bool fullPath, bool keepExtension,
                                  bool recursive);

/// The subdirectories of `directory`, as getDirectoryFiles() with the extension "/".
ORVANE_API bool getSubdirectories(const std::string& directory,
                                  std::list<std::string>& subdirectories, bool fullPath,
                                  bool recursive);

}  // namespace Orvane::Utils
