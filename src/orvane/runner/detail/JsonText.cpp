#include <orvane/runner/detail/JsonText.h>

#include <orvane/runner/detail/Utf8.h>

#include <array>

namespace Orvane::Runner::Detail {

namespace {

constexpr char sHex[] = "0123456789abcdef";
constexpr std::string_view sReplacement = "\xEF\xBF\xBD";

constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  for (int c = 0x80; c < 0x100; ++c) special[c] = true;
  special['"'] = special['\\'] = true;
  return special;
}

constexpr std::array<bool, 256> sSpecial = makeSpecial();

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && !sSpecial[*p]) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const Utf8Char u = decodeUtf8(p, end);
      if (u.valid)
        out.append(reinterpret_cast<const char*>(p), u.length);
      else
        out.append(sReplacement);
      p += u.length;
      continue;
    }
    ++p;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', sHex[c >> 4], sHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.push_back('"');
}

}  // namespace Orvane::Runner::Detail
