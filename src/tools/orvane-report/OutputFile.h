#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvaneReport {

/// Writes `content` to `path` through a temporary file beside it and a rename, so that
/// `path` is either the old file or the whole new one. False with a reason.
bool replaceFile(const std::string& path, std::string_view content, std::string& error);

/// replaceFile for several files, all or none: each is written whole to its temporary
/// first, and only then are they renamed into place. False with a reason, and then no
/// file has changed (a path that is a folder is refused before any rename).
bool replaceFiles(const std::vector<std::pair<std::string, std::string_view>>& files, std::string& error);

/// Reads a whole file. False with a reason when it cannot be read.
bool readFile(const std::string& path, std::string& content, std::string& error);

/// `text` between double quotes, control characters shown as \xNN.
std::string quoted(std::string_view text);

}  // namespace OrvaneReport
