#include "Channel.h"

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
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool sendFrame(int fd, int32_t category, const char* text, std::size_t length) {
  char buffer[FRAME_MAX_SIZE];
  const std::size_t size = encodeFrame(category, text, length, buffer, sizeof buffer);
  if (size == 0) {
    errno = EMSGSIZE;
    return false;
  }
  ssize_t sent;
  do {
    sent = ::send(fd, buffer, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

Received receiveFrame(int fd, bool wait, FrameBuffer& buffer, DecodedFrame& frame) {
  ssize_t size;
  do {
    size = ::recv(fd, buffer.bytes, sizeof buffer.bytes, MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
  } while (size < 0 && errno == EINTR);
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
