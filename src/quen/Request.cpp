/*
 * Turns the text of protocol frames into checked values and converts listing entries to and from
 * tab-separated lines. parseRequest picks the rules by category and passes names and status texts
 * through cleanField, whose replacement of tabs lets formatEntry use them as separators. Number
 * parsing is shared by requests and listings, and the parsers that fill a caller's variable write
 * to it only on success.
 */
#include "Request.h"

#include "Frame.h"
#include "Printable.h"

#include <climits>

namespace Quen {

namespace {

bool parseNumber(const char* text, std::size_t length, long long limit, long long& value) {
  // An empty field fails here instead of reading as 0. Signs and spaces fail the digit test below,
  // while leading zeros are accepted.
  if (length == 0 || length > 19) return false;
  long long result = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    if (result > limit) return false;
  }
  value = result;
  return true;
}

}  // namespace

std::string cleanField(const char* text, std::size_t length) {
  std::string result;
  result.reserve(length < Request::MAX_FIELD ? length : Request::MAX_FIELD);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t codePoint = 0;
    const std::size_t size = utf8Sequence(text + i, length - i, codePoint);
    if (size > 1) {
      const bool control = codePoint >= 0x80 && codePoint <= 0x9f;
      // Room is counted by what is written, not what is read: U+0085 takes two input bytes but
      // adds one question mark. With 254 bytes already kept, an ordinary two-byte character ends
      // the text here rather than being split.
      const std::size_t shown = control ? 1 : size;
      if (result.size() + shown > Request::MAX_FIELD) break;
      if (control)
        result.push_back('?');
      else
        result.append(text + i, size);
      i += size;
      continue;
    }
    if (result.size() + 1 > Request::MAX_FIELD) break;
    // A byte on its own: ASCII, or one of broken UTF-8, which a terminal that reads
    // 8-bit controls would still obey in 0x80-0x9F.
    const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    result.push_back(control ? '?' : static_cast<char>(c));
    ++i;
  }
  return result;
}

bool parsePid(const char* text, std::size_t length, int& pid) {
  long long value = 0;
  if (!parseNumber(text, length, INT_MAX, value) || value < 1) return false;
  pid = static_cast<int>(value);
  return true;
}

Request parseRequest(int32_t category, const char* text, std::size_t length) {
  Request request;
  if (length > FRAME_MAX_TEXT || (length > 0 && text == nullptr)) {
    request.error = "malformed request";
    return request;
  }
  switch (category) {
    case CTL_HELLO:
      // A name is required, whereas an empty status is accepted below.
      if (length == 0) {
        request.error = "registration without a program name";
        return request;
      }
      request.kind = Request::HELLO;
      request.text = cleanField(text, length);
      return request;
    case CTL_STATUS:
      request.kind = Request::STATUS;
      request.text = cleanField(text, length);
      return request;
    case CTL_LIST:
      request.kind = Request::LIST;
      return request;
    case CTL_PING:
      request.kind = Request::PING;
      return request;
    case CTL_STOP:
      request.kind = Request::STOP;
      return request;
    case CTL_WATCH:
      request.kind = Request::WATCH;
      return request;
    case CTL_TERMINATE:
      if (!parsePid(text, length, request.pid)) {
        // The kind is still INVALID here, and the rejected text is cleaned before it is echoed in
        // the reason.
        request.error = "not a process id: " + cleanField(text, length);
        return request;
      }
      request.kind = Request::TERMINATE;
      return request;
    default:
      request.error = "unknown request " + std::to_string(category);
      return request;
  }
}

// The fields are joined as they are, so a tab inside the program or status would make parseEntry
// refuse the line.
std::string formatEntry(const ListEntry& entry) {
  return std::to_string(entry.pid) + '\t' + entry.program + '\t' + entry.status + '\t' +
         std::to_string(entry.since);
}

bool parseEntry(const char* text, std::size_t length, ListEntry& entry) {
  std::size_t tabs[3];
  std::size_t found = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != '\t') continue;
    if (found == 3) return false;
    tabs[found++] = i;
  }
  if (found != 3) return false;
  ListEntry result;
  if (!parsePid(text, tabs[0], result.pid)) return false;
  // For "42", "sh", "idle" and a time, the tabs are at 2, 5 and 10, so the program starts at 3 and
  // has 5 - 2 - 1 = 2 bytes. Adjacent tabs give an empty string.
  result.program.assign(text + tabs[0] + 1, tabs[1] - tabs[0] - 1);
  result.status.assign(text + tabs[1] + 1, tabs[2] - tabs[1] - 1);
  long long since = 0;
  if (!parseNumber(text + tabs[2] + 1, length - tabs[2] - 1, LLONG_MAX / 10, since)) return false;
  result.since = since;
  entry = result;
  return true;
}

}  // namespace Quen
