#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::Utils {

/// `text` made fit to stand between double quotes in a script command: tab, line feed,
/// carriage return, double quote and backslash become \t, \n, \r, \" and \\; every
/// other byte is copied unchanged and nothing is added around the result.
ORVANE_API std::string escapeString(const std::string& text);

/// `text` fit to echo on a terminal inside a message: tab, line feed and carriage return
/// become \t, \n and \r, every other control character (NUL and DEL included) \xNN
/// with two lower-case hex digits. The C1 controls are escaped too, byte by byte: as
/// UTF-8 (U+0080 to U+009F) and as bytes 0x80-0x9F outside a UTF-8 sequence. Every
/// other byte, the rest of UTF-8 included, stays as it is.
ORVANE_API std::string escapeControls(const std::string& text);

}  // namespace Orvane::Utils
