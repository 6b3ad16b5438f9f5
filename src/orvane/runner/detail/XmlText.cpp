/*
 * Turns arbitrary bytes into XML element content or attribute values, appended to the caller's
 * string. Both public functions run one template, whose flag picks the table of special bytes and
 * decides how tabs and line feeds are written. appendEscaped receives that table with two
 * handlers, one for decoded UTF-8 characters and one for single bytes. The only shared state is
 * the constant tables, built at compile time.
 */
#include <orvane/runner/detail/XmlText.h>

#include <orvane/runner/detail/Utf8.h>

#include <array>

namespace Orvane::Runner::Detail {

namespace {

constexpr char sHex[] = "0123456789abcdef";
constexpr char sHexUpper[] = "0123456789ABCDEF";

// Bytes that the copying loop must stop at: everything else is plain ASCII that XML
// takes as it is.
constexpr std::array<bool, 256> makeSpecial(bool attribute) {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  for (int c = 0x80; c < 0x100; ++c) special[c] = true;
  special['&'] = special['<'] = special['>'] = true;
  if (attribute) special['"'] = true;
  return special;
}

constexpr std::array<bool, 256> sTextSpecial = makeSpecial(false);
constexpr std::array<bool, 256> sAttributeSpecial = makeSpecial(true);

// Four hex digits are enough, because only surrogates, U+FFFE and U+FFFF are sent here: 0xD800
// gives D, 8, 0, 0.
void appendCodePointEscape(std::string& out, char32_t cp) {
  const char escape[] = {'\\',
                         'u',
                         sHexUpper[(cp >> 12) & 0xF],
                         sHexUpper[(cp >> 8) & 0xF],
                         sHexUpper[(cp >> 4) & 0xF],
                         sHexUpper[cp & 0xF]};
  out.append(escape, sizeof escape);
}

template <bool ATTRIBUTE>
void appendXml(std::string& out, std::string_view text) {
  appendEscaped(
      out, text, ATTRIBUTE ? sAttributeSpecial : sTextSpecial,
      [](std::string& to, const char* at, const Utf8Char& u) {
        // Surrogates and the two non-characters are not XML characters even when
        // encoded correctly; they are shown, not passed on.
        if (u.surrogate || (u.valid && (u.codePoint == 0xFFFE || u.codePoint == 0xFFFF)))
          appendCodePointEscape(to, u.codePoint);
        else if (u.valid)
          to.append(at, u.length);
        else
          to.append(sReplacementCharacter);
      },
      [](std::string& to, unsigned char c) {
        switch (c) {
          case '&': to.append("&amp;"); break;
          case '<': to.append("&lt;"); break;
          case '>': to.append("&gt;"); break;
          // Met in attributes only, since the element table leaves the quote unmarked.
          case '"': to.append("&quot;"); break;
          case '\r': to.append("&#13;"); break;
          // The table marks tab and line feed as controls in both modes, so element content has to
          // put them back unchanged.
          case '\t':
            if (ATTRIBUTE) to.append("&#9;");
            else to.push_back('\t');
            break;
          case '\n':
            if (ATTRIBUTE) to.append("&#10;");
            else to.push_back('\n');
            break;
          // What remains is the other C0 controls: 0x1B splits into 1 and b and becomes the text
          // \x1b.
          default: {
            const char escape[] = {'\\', 'x', sHex[c >> 4], sHex[c & 0xF]};
            to.append(escape, sizeof escape);
          }
        }
      });
}

}  // namespace

void appendXmlText(std::string& out, std::string_view text) { appendXml<false>(out, text); }

void appendXmlAttribute(std::string& out, std::string_view text) { appendXml<true>(out, text); }

}  // namespace Orvane::Runner::Detail
