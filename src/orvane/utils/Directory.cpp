/*
 * Lists directories on top of FileSystem, appending matches to the caller's list and descending
 * depth first on request. A subdirectory search is the same walk with "/" as the extension, and a
 * directory that cannot be opened stops the walk at once.
 */
#include <orvane/utils/Directory.h>
#include <orvane/utils/DirectoryListing.h>
#include <orvane/utils/FileSystem.h>

namespace Orvane::Utils {

namespace {

// Plain arrays, so that loading the library constructs nothing for them.
constexpr char sSeparator[] = "/";
constexpr char sCurrent[] = ".";
constexpr char sParent[] = "..";

// Changes A to Z only, whatever the locale; bytes of multibyte characters stay as they are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  // For "a.TXT" and ".txt" the offset is 5 - 4 = 1. An empty suffix skips the loop and matches
  // every name.
  const std::size_t offset = name.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lowerAscii(name[offset + i]) != lowerAscii(suffix[i])) return false;
  }
  return true;
}

}  // namespace

NonExistentDirException::NonExistentDirException(const std::string& path)
    : std::runtime_error("Non-existent directory: " + path), mPath(path) {}

NonExistentDirException::~NonExistentDirException() = default;

UnreadableDirException::UnreadableDirException(const std::string& path)
    : std::runtime_error("Unreadable directory: " + path), mPath(path) {}

UnreadableDirException::~UnreadableDirException() = default;

void dirExists(const std::string& path) {
  // Tested first because a failed open() alone would not tell a missing path from an unreadable
  // one.
  if (!FileSystem::exists(path)) throw NonExistentDirException(path);
  FileSystem::DirectoryListing listing;
  if (!listing.open(path)) throw UnreadableDirException(path);
}

bool getDirectoryFiles(const std::string& directory, std::list<std::string>& files,
                       const std::string& extension, bool fullPath, bool keepExtension,
                       bool recursive) {
  FileSystem::DirectoryListing listing;
  if (!listing.open(directory)) return false;
  const bool directoriesOnly = extension == sSeparator;

  std::string name;
  while (listing.next(name)) {
    // Following either of these in a recursive walk would never end.
    if (name == sCurrent || name == sParent) continue;
    const std::string path = directory + sSeparator + name;
    bool isDirectory = false;
    if (directoriesOnly) {
      isDirectory = FileSystem::isDirectory(path);
      if (!isDirectory) continue;
    } else if (!endsWithIgnoringCase(name, extension)) {
      // A subdirectory whose own name does not match is not reported, but its contents still have
      // to be searched.
      if (recursive && FileSystem::isDirectory(path) &&
          !getDirectoryFiles(path, files, extension, fullPath, keepExtension, recursive)) {
        return false;
      }
      continue;
    } else if (recursive) {
      isDirectory = FileSystem::isDirectory(path);
    }

    std::string reported = fullPath ? path : name;
    // "a.TXT" with ".txt" becomes "a". The match above guarantees enough characters; subdirectory
    // names carry no "/" to cut.
    if (!directoriesOnly && !keepExtension) reported.resize(reported.size() - extension.size());
    files.push_back(reported);

    if (recursive && isDirectory &&
        !getDirectoryFiles(path, files, extension, fullPath, keepExtension, recursive)) {
      return false;
    }
  }
  return true;
}

bool getSubdirectories(const std::string& directory, std::list<std::string>& subdirectories,
                       bool fullPath, bool recursive) {
  // The false for keepExtension has no effect, since nothing is cut from subdirectories.
  return getDirectoryFiles(directory, subdirectories, sSeparator, fullPath, false, recursive);
}

}  // namespace Orvane::Utils
