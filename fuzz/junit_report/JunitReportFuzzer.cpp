// Feeds arbitrary bytes to the escapers of the JUnit and JSON reports and checks that
// what they produce is always well-formed: strict UTF-8, only characters that XML 1.0
// (or JSON) allows, no raw markup, every '&' and '\' starting a known escape, no "]]>";
// and that text which needed no repair reads back exactly as it went in.
#include <orvane/runner/detail/JsonText.h>
#include <orvane/runner/detail/XmlText.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* what, const std::string& output) {
  std::fprintf(stderr, "escaper output broken: %s\n%s\n", what, output.c_str());
  std::abort();
}

// A strict UTF-8 reader written apart from the library's, so that a fault shared by
// both cannot hide. Returns the code point, or -1 for anything ill-formed.
long nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  long cp, min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return -1;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (nextCodePoint(s, i) < 0) return false;
  return true;
}

// Text that the escapers must carry unchanged: valid UTF-8 of XML 1.0 characters.
bool needsNoRepair(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const long cp = nextCodePoint(s, i);
    if (cp < 0 || cp == 0xFFFE || cp == 0xFFFF) return false;
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
  }
  return true;
}

// Checks one XML escaper's output and returns it with the entities resolved.
std::string checkXml(const std::string& out, bool attribute) {
  if (!validUtf8(out)) broken("XML is not UTF-8", out);
  if (out.find("]]>") != std::string::npos) broken("XML holds ]]>", out);
  static const char* const entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#13;", "&#9;", "&#10;"};
  static const char resolved[] = {'&', '<', '>', '"', '\r', '\t', '\n'};
  std::string plain;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '&') {
      std::size_t k = 0;
      while (k < sizeof entities / sizeof *entities &&
             out.compare(i, std::strlen(entities[k]), entities[k]) != 0)
        ++k;
      if (k == sizeof entities / sizeof *entities) broken("XML has a bare &", out);
      plain += resolved[k];
      i += std::strlen(entities[k]);
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (c == '<' || c == '>') broken("XML has raw markup", out);
    if (c == '\r') broken("XML has a raw carriage return", out);
    if (u < 0x20 && c != '\t' && c != '\n') broken("XML has a control character", out);
    if (attribute && (c == '"' || c == '\t' || c == '\n')) broken("attribute has a raw \", tab or line feed", out);
    if (out.compare(i, 3, "\xEF\xBF\xBE") == 0 || out.compare(i, 3, "\xEF\xBF\xBF") == 0)
      broken("XML has U+FFFE or U+FFFF", out);
    plain += c;
    ++i;
  }
  return plain;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the JSON string and returns its value; \u escapes here are all below U+0020.
std::string checkJson(const std::string& out) {
  if (out.size() < 2 || out.front() != '"' || out.back() != '"') broken("JSON is not quoted", out);
  if (!validUtf8(out)) broken("JSON is not UTF-8", out);
  std::string plain;
  for (std::size_t i = 1; i + 1 < out.size(); ++i) {
    const char c = out[i];
    if (static_cast<unsigned char>(c) < 0x20) broken("JSON has a raw control character", out);
    if (c == '"') broken("JSON has a raw quote", out);
    if (c != '\\') {
      plain += c;
      continue;
    }
    if (i + 2 >= out.size()) broken("JSON ends inside an escape", out);
    const char e = out[++i];
    switch (e) {
      case '"': plain += '"'; break;
      case '\\': plain += '\\'; break;
      case '/': plain += '/'; break;
      case 'b': plain += '\b'; break;
      case 'f': plain += '\f'; break;
      case 'n': plain += '\n'; break;
      case 'r': plain += '\r'; break;
      case 't': plain += '\t'; break;
      case 'u': {
        if (i + 5 >= out.size()) broken("JSON has a short \\u", out);
        int value = 0;
        for (int k = 1; k <= 4; ++k) {
          const int h = hexValue(out[i + k]);
          if (h < 0) broken("JSON \\u without four hex digits", out);
          value = value * 16 + h;
        }
        if (value >= 0x20) broken("JSON escapes a character it could carry", out);
        plain += static_cast<char>(value);
        i += 4;
        break;
      }
      default: broken("JSON has an unknown escape", out);
    }
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text, attribute, json;
  Orvane::Runner::Detail::appendXmlText(text, input);
  Orvane::Runner::Detail::appendXmlAttribute(attribute, input);
  Orvane::Runner::Detail::appendJsonString(json, input);
  const std::string fromText = checkXml(text, false);
  const std::string fromAttribute = checkXml(attribute, true);
  const std::string fromJson = checkJson(json);
  if (needsNoRepair(input)) {
    if (fromText != input) broken("XML text does not read back", text);
    if (fromAttribute != input) broken("XML attribute does not read back", attribute);
  }
  if (validUtf8(input) && fromJson != input) broken("JSON does not read back", json);
  return 0;
}
