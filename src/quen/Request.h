#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quen {

/// One request to the daemon, checked and cleaned. Names and status texts keep at most
/// MAX_FIELD bytes and lose every control character (see cleanField), so a listing line
/// always holds exactly four tab-separated fields and cannot steer a terminal.
struct Request {
  enum Kind { INVALID, HELLO, STATUS, LIST, TERMINATE, PING, STOP, WATCH };
  static constexpr std::size_t MAX_FIELD = 255;

  Kind kind = INVALID;
  std::string text;   ///< HELLO: program name; STATUS: status text
  int pid = 0;        ///< TERMINATE: the process to end
  std::string error;  ///< INVALID: why the request was refused
};

/// Parses the category and text of one frame that a client sent to the daemon.
Request parseRequest(int32_t category, const char* text, std::size_t length);

/// A field made safe for a listing: every control character becomes '?': the C0 ones and
/// DEL, and the C1 ones both as single bytes 0x80-0x9F outside a valid UTF-8 sequence
/// and in their UTF-8 form U+0080-U+009F. Other valid UTF-8 is kept, as are other bytes
/// of broken UTF-8. Cut to at most MAX_FIELD bytes, never inside a UTF-8 sequence.
std::string cleanField(const char* text, std::size_t length);

/// One line of the daemon's listing.
struct ListEntry {
  int pid = 0;
  std::string program;
  std::string status;
  long long since = 0;  ///< seconds since the epoch when the process connected
};

std::string formatEntry(const ListEntry& entry);
/// Parses what formatEntry wrote; false for anything else.
bool parseEntry(const char* text, std::size_t length, ListEntry& entry);

/// Parses a decimal process id in 1..INT_MAX with nothing around it.
bool parsePid(const char* text, std::size_t length, int& pid);

}  // namespace Quen
