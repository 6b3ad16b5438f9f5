#pragma once

// Outside text (paths from the environment, what a daemon or a script said) made fit for
// a one-line message: control characters show escaped. Shared by libquen, its programs,
// the simulator and liborvane, so that all of them escape alike.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quen {

/// The length of the well-formed UTF-8 sequence of two to four bytes at `text`, with
/// its code point; 0 for anything else (ASCII, a stray continuation byte, a cut or
/// overlong sequence, a surrogate or a value above U+10FFFF).
inline std::size_t utf8Sequence(const char* text, std::size_t available, uint32_t& codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t size = 0;
  uint32_t value = 0;
  uint32_t lowest = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    size = 2;
    value = lead & 0x1f;
    lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    size = 3;
    value = lead & 0x0f;
    lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    size = 4;
    value = lead & 0x07;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (available < size) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[k]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  codePoint = value;
  return size;
}

/// `text` with tab, line feed and carriage return as \t, \n and \r and every other
/// control character as \xNN: C0, DEL, and the C1 controls, both as UTF-8 (U+0080 to
/// U+009F, each byte escaped) and as bytes 0x80-0x9F outside a UTF-8 sequence, which a
/// terminal that reads 8-bit controls would obey. Other bytes stay as they are.
inline std::string printable(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      uint32_t codePoint = 0;
      const std::size_t length = utf8Sequence(text.data() + i, text.size() - i, codePoint);
      if (length > 0 && codePoint <= 0x9f) {
        escape(byte);
        escape(static_cast<unsigned char>(text[i + 1]));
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
