#include <orvane/runner/detail/XmlText.h>

#include <orvane/runner/detail/Utf8.h>

#include <array>

namespace Orvane::Runner::Detail {

namespace {

constexpr char sHex[] = "0123456789abcdef";
constexpr char sHexUpper[] = "0123456789ABCDEF";
constexpr std::string_view sReplacement = "\xEF\xBF\xBD";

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
  const std::array<bool, 256>& special = ATTRIBUTE ? sAttributeSpecial : sTextSpecial;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && !special[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const Utf8Char u = decodeUtf8(p, end);
      if (u.surrogate || (u.valid && (u.codePoint == 0xFFFE || u.codePoint == 0xFFFF)))
        appendCodePointEscape(out, u.codePoint);
      else if (u.valid)
        out.append(reinterpret_cast<const char*>(p), u.length);
      else
        out.append(sReplacement);
      p += u.length;
      continue;
    }
    ++p;
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\r': out.append("&#13;"); break;
      case '\t':
        if (ATTRIBUTE) out.append("&#9;");
        else out.push_back('\t');
        break;
      case '\n':
        if (ATTRIBUTE) out.append("&#10;");
        else out.push_back('\n');
        break;
      default: {
        const char escape[] = {'\\', 'x', sHex[c >> 4], sHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
}

}  // namespace

void appendXmlText(std::string& out, std::string_view text) { appendXml<false>(out, text); }

void appendXmlAttribute(std::string& out, std::string_view text) { appendXml<true>(out, text); }

}  // namespace Orvane::Runner::Detail
