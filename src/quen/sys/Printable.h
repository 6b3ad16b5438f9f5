#pragma once

// Outside text (paths from the environment, what a daemon or a script said) made fit for
// a one-line message: control characters show escaped. Shared by libquen, its programs
// and the simulator, which do not use liborvane's escaper.

#include <cstdio>
#include <string>

namespace Quen {

/// `text` with tab, line feed and carriage return as \t, \n and \r and every other
/// control character (and DEL) as \xNN; other bytes stay as they are.
inline std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace Quen
