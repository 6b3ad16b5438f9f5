#pragma once

#include <orvane/Export.h>

#include <string>
#include <string_view>

// Escaping for the JSON-lines report. The output is always a valid JSON string in
// UTF-8, whatever the bytes: controls become \n, \t, ... or \u00XX, and every byte
// sequence that is not UTF-8 (encoded surrogates included) becomes U+FFFD, one per
// broken sequence.
namespace Orvane::Runner::Detail {

/// Appends `text` as a JSON string, quotes included.
ORVANE_API void appendJsonString(std::string& out, std::string_view text);

}  // namespace Orvane::Runner::Detail
