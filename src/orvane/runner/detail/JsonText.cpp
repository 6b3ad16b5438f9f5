/*
 * Writes any bytes as one quoted JSON string: a compile-time table marks the bytes that need more
 * than a plain copy, and appendEscaped() hands those to two callbacks, one for UTF-8 sequences and
 * one for single ASCII characters.
 */
#include <orvane/runner/detail/JsonText.h>

#include <orvane/runner/detail/Utf8.h>

#include <array>

namespace Orvane::Runner::Detail {

namespace {

constexpr char sHex[] = "0123456789abcdef";

constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  // Bytes from 0x80 up are marked to have their UTF-8 checked, not because JSON escapes them.
  for (int c = 0x80; c < 0x100; ++c) special[c] = true;
  special['"'] = special['\\'] = true;
  return special;
}

constexpr std::array<bool, 256> sSpecial = makeSpecial();

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendEscaped(
      out, text, sSpecial,
      [](std::string& to, const char* at, const Utf8Char& u) {
        if (u.valid)
          to.append(at, u.length);
        else
          to.append(sReplacementCharacter);
      },
      [](std::string& to, unsigned char c) {
        switch (c) {
          case '"': to.append("\\\""); break;
          case '\\': to.append("\\\\"); break;
          case '\n': to.append("\\n"); break;
          case '\t': to.append("\\t"); break;
          case '\r': to.append("\\r"); break;
          case '\b': to.append("\\b"); break;
          case '\f': to.append("\\f"); break;
          default: {
            const char escape[] = {'\\', 'u', '0', '0', sHex[c >> 4], sHex[c & 0xF]};
            to.append(escape, sizeof escape);
          }
        }
      });
  out.push_back('"');
}

}  // namespace Orvane::Runner::Detail
