#include "Request.h"

#include "Frame.h"

#include <climits>

namespace Quen {

namespace {

bool parseNumber(const char* text, std::size_t length, long long limit, long long& value) {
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
  const std::size_t kept = length < Request::MAX_FIELD ? length : Request::MAX_FIELD;
  result.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    result.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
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
    case CTL_TERMINATE:
      if (!parsePid(text, length, request.pid)) {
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
  result.program.assign(text + tabs[0] + 1, tabs[1] - tabs[0] - 1);
  result.status.assign(text + tabs[1] + 1, tabs[2] - tabs[1] - 1);
  long long since = 0;
  if (!parseNumber(text + tabs[2] + 1, length - tabs[2] - 1, LLONG_MAX / 10, since)) return false;
  result.since = since;
  entry = result;
  return true;
}

}  // namespace Quen
