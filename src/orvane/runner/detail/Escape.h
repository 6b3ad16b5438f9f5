#pragma once

#include <orvane/utils/StringUtils.h>

#include <string>
#include <string_view>

namespace Orvane::Runner::Detail {

// `text` fit to echo on a terminal (Utils::escapeControls): tab, line feed and carriage
// return become \t, \n and \r, every other control character (and DEL) \xNN.
inline std::string escapeControls(std::string_view text) {
  return Utils::escapeControls(std::string(text));
}

}  // namespace Orvane::Runner::Detail
