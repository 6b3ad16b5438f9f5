#pragma once

#include "Frame.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quen {

/// Opens a SOCK_SEQPACKET connection to the socket at `path` (close-on-exec, blocking).
/// Returns -1 with errno set on failure; ENAMETOOLONG for a path that does not fit.
int connectTo(const std::string& path);

/// The longest socket path that connectTo accepts, in bytes.
std::size_t socketPathLimit();

/// Sends one frame; EINTR is retried and a vanished peer never raises SIGPIPE. False
/// for a text above FRAME_MAX_TEXT (nothing is sent) or a failed send (errno set).
bool sendFrame(int fd, int32_t category, const char* text, std::size_t length);

/// Result of reading one datagram.
enum class Received { FRAME, NOTHING, MALFORMED, CLOSED };

/// Buffer for receiveFrame: one byte more than the largest frame, so that an oversize
/// datagram shows as truncated.
struct FrameBuffer {
  char bytes[FRAME_MAX_SIZE + 1];
};

/// Reads one datagram from `fd`; with `wait` false it never blocks (NOTHING when none is
/// there). A frame that fails decodeFrame is consumed and reported as MALFORMED. End of
/// file and connection errors other than EAGAIN/EINTR are CLOSED; frames that a peer sent
/// before it left come first, also when it left with frames of ours unread. `frame`
/// points into `buffer`.
Received receiveFrame(int fd, bool wait, FrameBuffer& buffer, DecodedFrame& frame);

/// The uid and pid of the process at the other end of a Unix socket; false on failure.
bool peerCredentials(int fd, unsigned& uid, int& pid);

}  // namespace Quen
