#pragma once

// Outside text (paths from the environment, what a daemon or a script said) made fit for
// a one-line message: control characters show escaped. Shared by libquen, its programs,
// the simulator and liborvane, so that all of them escape alike.

#include <cstddef>
#include <string>

namespace Quen {

/// The length of the well-formed UTF-8 sequence of two to four bytes at `p` (with
/// `left` bytes available), or 0 when none starts there.
inline std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left) {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) {
    length = 2;
  } else if (p[0] >= 0xe0 && p[0] <= 0xef) {
    length = 3;
    if (p[0] == 0xe0) low = 0xa0;
    if (p[0] == 0xed) high = 0x9f;
  } else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
    length = 4;
    if (p[0] == 0xf0) low = 0x90;
    if (p[0] == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  return length;
}

/// `text` with tab, line feed and carriage return as \t, \n and \r and every other
/// control character as \xNN: C0, DEL, and the C1 controls, both as UTF-8 (U+0080 to
/// U+009F, each byte escaped) and as bytes 0x80-0x9F outside a UTF-8 sequence, which a
/// terminal that reads 8-bit controls would obey. Other bytes stay as they are.
inline std::string printable(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(bytes + i, text.size() - i);
      if (length == 2 && byte == 0xc2 && bytes[i + 1] <= 0x9f) {
        escape(byte);
        escape(bytes[i + 1]);
      } else if (length > 0) {
        out.append(text, i, length);
      } else if (byte <= 0x9f) {
        escape(byte);
      } else {
        out += static_cast<char>(byte);
      }
      i += length > 0 ? length : 1;
      continue;
    }
    if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
  return out;
}

}  // namespace Quen
