#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 reading that the report escapers share: they must never pass on a byte
// sequence that a strict parser rejects, so every input is decoded as it is copied.
namespace Orvane::Runner::Detail {

/// What decodeUtf8 found at the start of its input.
struct Utf8Char {
  char32_t codePoint;  ///< meaningful when `valid` or `surrogate`
  std::size_t length;  ///< bytes taken, at least 1
  bool valid;          ///< a well-formed sequence (surrogates are not)
  bool surrogate;      ///< a three-byte encoding of U+D800..U+DFFF
};

/// Decodes the sequence at `p` (`p < end`). An ill-formed sequence takes its longest
/// prefix that could have started a valid one, so each broken piece turns into exactly
/// one replacement character, as Unicode recommends. Encoded surrogates are reported
/// as such (three bytes) so that a writer can show them instead of hiding them.
inline Utf8Char decodeUtf8(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true, false};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false, false};
  }
  std::size_t taken = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (p + taken >= end) return {0xFFFD, taken, false, false};
    const unsigned char b = p[taken];
    if (i == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {0xFFFD, taken, false, false};
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return {cp, taken, false, true};
  return {cp, taken, true, false};
}

/// The columns that `text` takes on a terminal: one per character, none for combining
/// marks and other zero-width ones, two for the wide ones of East Asian scripts and
/// for emoji, one for each ill-formed piece. An estimate without the terminal's tables,
/// but it lines up what tags mostly hold.
inline std::size_t displayWidth(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  std::size_t columns = 0;
  while (p < end) {
    if (*p < 0x80) {
      ++columns;
      ++p;
      continue;
    }
    const Utf8Char u = decodeUtf8(p, end);
    p += u.length;
    if (!u.valid) {
      ++columns;
      continue;
    }
    const char32_t c = u.codePoint;
    const bool none = (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
                      (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
                      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
                      (c >= 0xFE20 && c <= 0xFE2F);
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F000 && c <= 0x1FAFF) ||
                      (c >= 0x20000 && c <= 0x3FFFD);
    columns += none ? 0 : wide ? 2 : 1;
  }
  return columns;
}

/// U+FFFD, which stands in for each ill-formed piece of input.
inline constexpr std::string_view sReplacementCharacter = "\xEF\xBF\xBD";

/// The copying loop of the escapers: appends `text` to `out`, runs of bytes that
/// `special` leaves unmarked as they are. At a marked byte of 0x80 or more, the UTF-8
/// sequence there is decoded and `multiByte(out, start, character)` writes it; any
/// other marked byte goes to `ascii(out, byte)`.
template <typename MultiByte, typename Ascii>
void appendEscaped(std::string& out, std::string_view text, const std::array<bool, 256>& special,
                   MultiByte multiByte, Ascii ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && !special[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p >= 0x80) {
      const Utf8Char u = decodeUtf8(p, end);
      multiByte(out, reinterpret_cast<const char*>(p), u);
      p += u.length;
    } else {
      ascii(out, *p++);
    }
  }
}

}  // namespace Orvane::Runner::Detail
