#pragma once

#include <orvane/Export.h>

#include <string>
#include <string_view>

// Escaping for the hand-written XML of the JUnit report. Whatever a test printed, the
// output is well-formed XML 1.0 in UTF-8: markup characters become entities, and what
// XML 1.0 cannot carry at all is shown visibly instead of being dropped:
//   - C0 controls other than tab, line feed and carriage return become the text \x01;
//   - U+FFFE, U+FFFF and encoded surrogates become the text \uFFFE, \uD800;
//   - bytes that are not UTF-8 become U+FFFD, one per broken sequence.
// The output never holds "]]>" because '>' is always escaped.
namespace Orvane::Runner::Detail {

/// Appends `text` as element content. Carriage returns become &#13; so that a parser's
/// end-of-line normalisation does not turn them into line feeds.
ORVANE_API void appendXmlText(std::string& out, std::string_view text);

/// Appends `text` for use between the double quotes of an attribute value. Besides
/// what appendXmlText escapes, '"' becomes &quot; and tab, line feed and carriage
/// return become character references, which survive attribute-value normalisation.
ORVANE_API void appendXmlAttribute(std::string& out, std::string_view text);

}  // namespace Orvane::Runner::Detail
