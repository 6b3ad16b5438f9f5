/*
 * Two independent escapers: one rewrites five characters in a single pass, the other delegates to
 * Quen::printable.
 */
#include <orvane/utils/StringUtils.h>

#include <Printable.h>

namespace Orvane::Utils {

std::string escapeString(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '"':
        escaped += "\\\"";
        break;
      // Without this case, a backslash followed by n would come out the same as an escaped line
      // feed.
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += c;
        break;
    }
  }
  return escaped;
}

std::string escapeControls(const std::string& text) { return Quen::printable(text); }

}  // namespace Orvane::Utils
