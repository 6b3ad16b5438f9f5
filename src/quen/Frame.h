#pragma once

#include <cstddef>
#include <cstdint>

namespace Quen {

/// Every message travels as one datagram: this fixed header, then `length` text bytes.
/// The header is in host byte order: both ends always run on the same machine.
struct FrameHeader {
  uint8_t magic;
  uint8_t version;
  uint16_t reserved;
  int32_t category;
  uint32_t length;
};
static_assert(sizeof(FrameHeader) == 12, "the frame header has no padding");

constexpr uint8_t FRAME_MAGIC = 0x51;
constexpr uint8_t FRAME_VERSION = 1;
constexpr std::size_t FRAME_HEADER_SIZE = sizeof(FrameHeader);
/// Longest text of one message; a text and its NUL fit the 5,804-byte receive buffer.
constexpr std::size_t FRAME_MAX_TEXT = 5803;
constexpr std::size_t FRAME_MAX_SIZE = FRAME_HEADER_SIZE + FRAME_MAX_TEXT;

/// Categories of the daemon protocol. They travel only on a process's connection to its
/// daemon and never reach the application's callback.
enum ControlCategory : int32_t {
  CTL_HELLO = 64,      ///< client -> daemon: register; text = program name
  CTL_STATUS = 65,     ///< client -> daemon: text = status text
  CTL_LIST = 66,       ///< client -> daemon: list registered processes
  CTL_TERMINATE = 67,  ///< client -> daemon: text = decimal pid to terminate
  CTL_PING = 68,       ///< client -> daemon: are you there
  CTL_STOP = 69,       ///< client -> daemon: end the daemon
  CTL_WATCH = 70,      ///< client -> daemon: say when the listing changes (see CTL_CHANGED)
  CTL_ACK = 80,        ///< daemon -> client: the request succeeded; text = detail
  CTL_NAK = 81,        ///< daemon -> client: the request failed; text = reason
  CTL_ENTRY = 82,      ///< daemon -> client: one line of a listing, before its ACK
  /// daemon -> watching client: a process registered, changed its status or left. Sent
  /// once until the client asks again (CTL_LIST or CTL_WATCH), so a watcher that lists
  /// after each notice sees every change and is never flooded.
  CTL_CHANGED = 83,
};

/// True for the categories that belong to the daemon protocol.
inline bool isControlCategory(int32_t category) { return category >= 64 && category < 96; }

/// Writes a complete frame into `out` (at least FRAME_HEADER_SIZE + length bytes) and
/// returns its size, or 0 when `length` exceeds FRAME_MAX_TEXT.
std::size_t encodeFrame(int32_t category, const char* text, std::size_t length, char* out,
                        std::size_t capacity);

/// Outcome of decoding one received datagram.
struct DecodedFrame {
  bool valid = false;
  int32_t category = 0;
  const char* text = nullptr;  ///< points into the datagram; not NUL-terminated
  std::size_t length = 0;
};

/// Checks one datagram. `size` is the datagram's real length, which may exceed the
/// `available` bytes that were actually stored (a truncated read); such a frame, a short
/// or foreign header, a text above FRAME_MAX_TEXT, and a length other than announced are
/// all invalid. Never reads past `available`.
DecodedFrame decodeFrame(const char* data, std::size_t size, std::size_t available);

}  // namespace Quen
