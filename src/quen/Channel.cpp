#include "Channel.h"

#include "Fd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quen {

int connectTo(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  if (retryOnEintr([&] {
        return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
      }) != 0)
    return -1;  // the descriptor closes with errno kept
  return fd.release();
}

std::size_t socketPathLimit() { return sizeof(sockaddr_un::sun_path) - 1; }

bool sendFrame(int fd, int32_t category, const char* text, std::size_t length) {
  char buffer[FRAME_MAX_SIZE];
  const std::size_t size = encodeFrame(category, text, length, buffer, sizeof buffer);
  if (size == 0) {
    errno = EMSGSIZE;
    return false;
  }
  const ssize_t sent = retryOnEintr([&] { return ::send(fd, buffer, size, MSG_NOSIGNAL); });
  return sent == static_cast<ssize_t>(size);
}

Received receiveFrame(int fd, bool wait, FrameBuffer& buffer, DecodedFrame& frame) {
  const auto receive = [&] {
    return retryOnEintr([&] {
      return ::recv(fd, buffer.bytes, sizeof buffer.bytes, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
    });
  };
  ssize_t size = receive();
  // A peer that left with frames of ours unread leaves a reset behind, which one read
  // reports ahead of the frames that the peer sent before it left. Those are still
  // delivered, up to the end of file.
  if (size < 0 && errno == ECONNRESET) size = receive();
  if (size < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received::NOTHING : Received::CLOSED;
  // Every frame carries a header, so an empty datagram can only be the end of the stream.
  if (size == 0) return Received::CLOSED;
  frame = decodeFrame(buffer.bytes, static_cast<std::size_t>(size), sizeof buffer.bytes);
  return frame.valid ? Received::FRAME : Received::MALFORMED;
}

bool peerCredentials(int fd, unsigned& uid, int& pid) {
  ucred credentials;
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  uid = credentials.uid;
  pid = credentials.pid;
  return true;
}

}  // namespace Quen
