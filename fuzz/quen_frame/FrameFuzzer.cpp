// Feeds arbitrary datagrams to the frame decoder, whole and as truncated reads. A frame
// that decodes must lie inside the datagram and encode back to the same bytes.
#include "Frame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // Copied, so that a read past the input shows as a heap overflow.
  std::vector<char> datagram(bytes, bytes + size);
  for (const std::size_t available : {size, size > 0 ? size - 1 : 0}) {
    const Quen::DecodedFrame frame = Quen::decodeFrame(datagram.data(), size, available);
    if (!frame.valid) continue;
    if (available != size || frame.length > Quen::FRAME_MAX_TEXT ||
        frame.text != datagram.data() + Quen::FRAME_HEADER_SIZE ||
        Quen::FRAME_HEADER_SIZE + frame.length != size)
      std::abort();
    std::vector<char> again(Quen::FRAME_MAX_SIZE);
    const std::size_t length =
        Quen::encodeFrame(frame.category, frame.text, frame.length, again.data(), again.size());
    if (length != size || std::memcmp(again.data(), datagram.data(), size) != 0) std::abort();
  }
  return 0;
}
