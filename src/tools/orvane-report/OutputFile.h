#pragma once

#include <string>
#include <string_view>

namespace OrvaneReport {

/// Writes `content` to `path` through a temporary file beside it and a rename, so that
/// `path` is either the old file or the whole new one. False with a reason.
bool replaceFile(const std::string& path, std::string_view content, std::string& error);

/// Reads a whole file. False with a reason when it cannot be read.
bool readFile(const std::string& path, std::string& content, std::string& error);

/// `text` between double quotes, control characters shown as \xNN.
std::string quoted(std::string_view text);

}  // namespace OrvaneReport
