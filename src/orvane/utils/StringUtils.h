#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::Utils {

/// `text` made fit to stand between double quotes in a script command: tab, line feed,
/// carriage return, double quote and backslash become \t, \n, \r, \" and \\; every
/// other byte is copied unchanged and nothing is added around the result.
ORVANE_API std::string escapeString(const std::string& text);

}  // namespace Orvane::Utils
