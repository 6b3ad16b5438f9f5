#pragma once

#include <cstring>

namespace Orvane::InvkSvc::detail {

/// A completion message as the design environment sends it: a head, a token, an
/// optional single space or tab, and the result or error text.
struct Completion {
  bool success = false;
  /// Points into the parsed message, which now ends right after the token.
  const char* token = nullptr;
  /// Everything after the one separator, or "" when the token ends the message.
  const char* text = "";
};

constexpr const char kResultHead[] = "SCRIPT_RESULT ";
constexpr const char kErrorHead[] = "SCRIPT_ERROR ";

/// Recognises a completion and cuts `message` in place right after its token (a NUL
/// overwrites the separator), so that `message` becomes the text of the reply. False
/// when the message has neither head; it is then left unchanged.
inline bool parseCompletion(char* message, Completion& out) {
  const std::size_t resultHead = sizeof kResultHead - 1;
  const std::size_t errorHead = sizeof kErrorHead - 1;
  char* token = nullptr;
  if (std::strncmp(message, kResultHead, resultHead) == 0) {
    out.success = true;
    token = message + resultHead;
  } else if (std::strncmp(message, kErrorHead, errorHead) == 0) {
    out.success = false;
    token = message + errorHead;
  } else {
    return false;
  }
  char* end = token;
  while (*end != '\0' && *end != ' ' && *end != '\t') ++end;
  const bool separated = *end != '\0';
  *end = '\0';
  out.token = token;
  out.text = separated ? end + 1 : "";
  return true;
}

}  // namespace Orvane::InvkSvc::detail
