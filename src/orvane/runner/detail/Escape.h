#pragma once

#include <orvane/utils/StringUtils.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Orvane::Runner::Detail {

// `text` fit to echo on a terminal (Utils::escapeControls): tab, line feed and carriage
// return become \t, \n and \r, every other control character (and DEL) \xNN.
inline std::string escapeControls(std::string_view text) {
  return Utils::escapeControls(std::string(text));
}

// What stands for the end of a text that was cut: "… N more bytes".
inline std::string moreBytes(std::size_t count) {
  return "\xe2\x80\xa6 " + std::to_string(count) + " more bytes";
}

}  // namespace Orvane::Runner::Detail
