#include <orvane/logs/Log.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Orvane::Logs {

// A listener may keep any Msg* it was given for the log's life, so delivered messages
// live in blocks that are reserved once and never grow: an address, once handed out,
// stays valid until the history goes. A message that reached no listener has no
// pointer that anyone could hold, so it is packed as bytes instead, without a Msg or
// an allocation of its own.
class Log::History {
 public:
  Msg* keep(MsgType type, const std::string& text) {
    if (mBlocks.empty() || mBlocks.back().size() == mBlocks.back().capacity()) {
      std::vector<Msg> block;
      block.reserve(mBlocks.empty() ? sFirstBlock
                                    : std::min(mBlocks.back().capacity() * 2, sLargestBlock));
      mBlocks.push_back(std::move(block));
    }
    return &mBlocks.back().emplace_back(type, text);
  }

  void pack(MsgType type, const std::string& text) {
    // Against the message before it: the bytes shared at the front and at the back are
    // counted, not stored. Successive messages of one kind differ in a name or two, so
    // a record is a few bytes.
    const std::size_t limit = std::min(text.size(), mPrevious.size());
    const std::size_t front = sharedFront(text.data(), mPrevious.data(), limit);
    const std::size_t back = sharedBack(text.data() + text.size(), mPrevious.data() + mPrevious.size(),
                                        limit - front);
    const std::size_t middle = text.size() - front - back;
    unsigned char head[40];
    std::size_t n = putNumber(head, static_cast<unsigned>(type));
    n += putNumber(head + n, front);
    n += putNumber(head + n, back);
    n += putNumber(head + n, middle);
    char* at = reserve(n + middle);
    std::memcpy(at, head, n);
    if (middle != 0) std::memcpy(at + n, text.data() + front, middle);
    mPrevious.assign(text);
  }

 private:
  static constexpr std::size_t sFirstBlock = 4;
  static constexpr std::size_t sLargestBlock = 256;
  static constexpr std::size_t sFirstChunk = 256;
  static constexpr std::size_t sLargestChunk = 64 * 1024;

  // The number of leading bytes that a and b share, of at most `limit`; a word at a
  // time, as the messages of one kind share most of their bytes.
  static std::size_t sharedFront(const char* a, const char* b, std::size_t limit) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + equalLeading(x ^ y);
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // The number of bytes, of at most `limit`, that end before aEnd and bEnd alike.
  static std::size_t sharedBack(const char* aEnd, const char* bEnd, std::size_t limit) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, aEnd - n - 8, 8);
      std::memcpy(&y, bEnd - n - 8, 8);
      if (x != y) return n + equalTrailing(x ^ y);
    }
    while (n < limit && aEnd[-1 - static_cast<std::ptrdiff_t>(n)] == bEnd[-1 - static_cast<std::ptrdiff_t>(n)]) ++n;
    return n;
  }

  // For two words loaded from memory and the exclusive or of them: how many bytes they
  // share before their first difference in memory order, and after their last.
  static std::size_t equalLeading(std::uint64_t diff) {
    if constexpr (sLittleEndian)
      return static_cast<std::size_t>(__builtin_ctzll(diff)) / 8;
    else
      return static_cast<std::size_t>(__builtin_clzll(diff)) / 8;
  }
  static std::size_t equalTrailing(std::uint64_t diff) {
    if constexpr (sLittleEndian)
      return static_cast<std::size_t>(__builtin_clzll(diff)) / 8;
    else
      return static_cast<std::size_t>(__builtin_ctzll(diff)) / 8;
  }
  static constexpr bool sLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

  // Seven bits per byte, low bits first; the high bit says that more follow.
  static std::size_t putNumber(unsigned char* out, std::size_t value) {
    std::size_t n = 0;
    do {
      out[n++] = static_cast<unsigned char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
      value >>= 7;
    } while (value != 0);
    return n;
  }

  char* reserve(std::size_t size) {
    if (size > mLeft) {
      mChunkSize = mChunks.empty() ? sFirstChunk : std::min(mChunkSize * 2, sLargestChunk);
      const std::size_t chunk = std::max(mChunkSize, size);
      mChunks.emplace_back(new char[chunk]);
      mFree = mChunks.back().get();
      mLeft = chunk;
    }
    char* at = mFree;
    mFree += size;
    mLeft -= size;
    return at;
  }

  // Moving a block on growth of the outer vector moves its buffer, not its messages.
  std::vector<std::vector<Msg>> mBlocks;
  std::vector<std::unique_ptr<char[]>> mChunks;
  std::string mPrevious;
  char* mFree = nullptr;
  std::size_t mLeft = 0;
  std::size_t mChunkSize = 0;
};

Log::Log() = default;

Log::~Log() { flush(); }

Log& Log::operator<<(MsgType type) {
  mText.clear();
  mFailed = false;
  mPendingType = type;
  return *this;
}

Log& Log::operator<<(bool value) {
  if (!mFailed) mText.append(value ? "true" : "false");
  return *this;
}

Log& Log::operator<<(char value) {
  if (!mFailed) mText.push_back(value);
  return *this;
}

Log& Log::operator<<(const char* text) {
  if (text == nullptr)
    mFailed = true;
  else if (!mFailed)
    mText.append(text);
  return *this;
}

Log& Log::operator<<(const std::string& text) {
  if (!mFailed) mText.append(text.c_str());
  return *this;
}

Log& Log::operator<<(int value) {
  if (!mFailed) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    mText.append(digits, result.ptr);
  }
  return *this;
}

void Log::add(MsgType type, const std::string& text) { broadcast(type, text); }

void Log::broadcast(MsgType type, const std::string& text) {
  if (!mHistory) mHistory = std::make_unique<History>();
  if (!hasListeners()) {
    mHistory->pack(type, text);
    return;
  }
  Broadcaster::broadcast(mHistory->keep(type, text));
}

void Log::receive(Broadcaster*, Msg* msg) { broadcast(msg->type(), msg->text); }

void Log::endMessage() {
  // The text is moved out before delivery, so that a listener that composes a
  // message on this log starts from an empty buffer.
  std::string text;
  text.swap(mText);
  broadcast(mPendingType, text);
  if (mText.empty()) {
    text.clear();
    mText.swap(text);
  }
  mFailed = false;
}

void Log::endLine() {
  if (!mFailed) mText.push_back('\n');
}

void Log::flush() { mHistory.reset(); }

}  // namespace Orvane::Logs

Orvane::Logs::Log& endl(Orvane::Logs::Log& log) {
  log.endLine();
  return log;
}

Orvane::Logs::Log& ends(Orvane::Logs::Log& log) {
  log.endMessage();
  return log;
}
