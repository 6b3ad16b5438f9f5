/*
 * Converts between a category with its text and a single datagram: encodeFrame copies header and
 * text into the caller's buffer, and decodeFrame checks a received datagram and returns a view
 * into it, so that buffer must outlive the result.
 */
#include "Frame.h"

#include <cstring>

namespace Quen {

std::size_t encodeFrame(int32_t category, const char* text, std::size_t length, char* out,
                        std::size_t capacity) {
  if (length > FRAME_MAX_TEXT || capacity < FRAME_HEADER_SIZE + length) return 0;
  FrameHeader header{FRAME_MAGIC, FRAME_VERSION, 0, category, static_cast<uint32_t>(length)};
  std::memcpy(out, &header, FRAME_HEADER_SIZE);
  if (length > 0) std::memcpy(out + FRAME_HEADER_SIZE, text, length);
  return FRAME_HEADER_SIZE + length;
}

DecodedFrame decodeFrame(const char* data, std::size_t size, std::size_t available) {
  DecodedFrame result;
  if (size > available || size < FRAME_HEADER_SIZE || size > FRAME_MAX_SIZE) return result;
  FrameHeader header;
  std::memcpy(&header, data, FRAME_HEADER_SIZE);
  if (header.magic != FRAME_MAGIC || header.version != FRAME_VERSION || header.reserved != 0)
    return result;
  // Size is at least 12 here, so the subtraction cannot wrap; a 17-byte datagram must announce
  // exactly 5 text bytes.
  if (header.length > FRAME_MAX_TEXT || header.length != size - FRAME_HEADER_SIZE) return result;
  result.valid = true;
  result.category = header.category;
  result.text = data + FRAME_HEADER_SIZE;
  result.length = header.length;
  return result;
}

}  // namespace Quen
