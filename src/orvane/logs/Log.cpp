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
  // The text of the message being composed, kept here so that a log that never
  // reports carries no string of its own.
  std::string pending;
  MsgType pendingType = INFO;
  // Set by a failed insertion; later pieces of the same message are dropped, as on a
  // stream in a failed state, until `ends` clears it.
  bool failed = false;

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
    const std::size_t size = text.size();
    const char* previous = mPrevious.get();
    const std::size_t limit = std::min(size, mPreviousSize);
    const std::size_t front = sharedFront(text.data(), previous, limit);
    const std::size_t back = sharedBack(text.data() + size, previous + mPreviousSize, limit - front);
    const std::size_t middle = size - front - back;
    unsigned char* at = room(4 * sLongestNumber + middle);
    std::size_t n = putNumber(at, static_cast<unsigned>(type));
    n += putNumber(at + n, front);
    n += putNumber(at + n, back);
    n += putNumber(at + n, middle);
    copyBytes(at + n, text.data() + front, middle);
    mFree += n + middle;
    mLeft -= n + middle;
    remember(text, front, middle);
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

  // Room for at least `size` bytes at mFree; the caller advances past what it used.
  unsigned char* room(std::size_t size) {
    if (size > mLeft) {
      mChunkSize = mChunks.empty() ? sFirstChunk : std::min(mChunkSize * 2, sLargestChunk);
      const std::size_t chunk = std::max(mChunkSize, size);
      mChunks.emplace_back(new unsigned char[chunk]);
      mFree = mChunks.back().get();
      mLeft = chunk;
    }
    return mFree;
  }

  // Keeps `text` as the message before the next one. When the length is the same,
  // the shared front and back are in place already and only the middle is copied.
  void remember(const std::string& text, std::size_t front, std::size_t middle) {
    if (text.size() == mPreviousSize) {
      copyBytes(mPrevious.get() + front, text.data() + front, middle);
      return;
    }
    if (text.size() > mPreviousCapacity) {
      mPreviousCapacity = std::max(text.size(), 2 * mPreviousCapacity);
      mPrevious.reset(new char[mPreviousCapacity]);
    }
    if (!text.empty()) std::memcpy(mPrevious.get(), text.data(), text.size());
    mPreviousSize = text.size();
  }

  // The few bytes a record usually holds, without a call: two overlapping loads and
  // stores cover every length up to sixteen.
  static void copyBytes(void* to, const char* from, std::size_t n) {
    auto* out = static_cast<unsigned char*>(to);
    if (n >= 8 && n <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 16) {
      std::memcpy(out, from, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(from[i]);
    }
  }

  // A size_t in seven-bit groups.
  static constexpr std::size_t sLongestNumber = (sizeof(std::size_t) * 8 + 6) / 7;

  // Moving a block on growth of the outer vector moves its buffer, not its messages.
  std::vector<std::vector<Msg>> mBlocks;
  std::vector<std::unique_ptr<unsigned char[]>> mChunks;
  std::unique_ptr<char[]> mPrevious;
  std::size_t mPreviousSize = 0;
  std::size_t mPreviousCapacity = 0;
  unsigned char* mFree = nullptr;
  std::size_t mLeft = 0;
  std::size_t mChunkSize = 0;
};

Log::Log() = default;

Log::~Log() { flush(); }

Log::History& Log::state() {
  if (!mHistory) mHistory = std::make_unique<History>();
  return *mHistory;
}

Log& Log::operator<<(MsgType type) {
  History& history = state();
  history.pending.clear();
  history.failed = false;
  history.pendingType = type;
  return *this;
}

Log& Log::operator<<(bool value) {
  History& history = state();
  if (!history.failed) history.pending.append(value ? "true" : "false");
  return *this;
}

Log& Log::operator<<(char value) {
  History& history = state();
  if (!history.failed) history.pending.push_back(value);
  return *this;
}

Log& Log::operator<<(const char* text) {
  History& history = state();
  if (text == nullptr)
    history.failed = true;
  else if (!history.failed)
    history.pending.append(text);
  return *this;
}

Log& Log::operator<<(const std::string& text) {
  History& history = state();
  if (!history.failed) history.pending.append(text.c_str());
  return *this;
}

Log& Log::operator<<(int value) {
  History& history = state();
  if (!history.failed) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    history.pending.append(digits, result.ptr);
  }
  return *this;
}

void Log::add(MsgType type, const std::string& text) { broadcast(type, text); }

void Log::broadcast(MsgType type, const std::string& text) {
  History& history = state();
  if (!hasListeners()) {
    history.pack(type, text);
    return;
  }
  Broadcaster::broadcast(history.keep(type, text));
}

void Log::receive(Broadcaster*, Msg* msg) { broadcast(msg->type(), msg->text); }

void Log::endMessage() {
  // The text is moved out before delivery, so that a listener that composes a
  // message on this log starts from an empty buffer.
  History& history = state();
  std::string text;
  text.swap(history.pending);
  broadcast(history.pendingType, text);
  if (history.pending.empty()) {
    text.clear();
    history.pending.swap(text);
  }
  history.failed = false;
}

void Log::endLine() {
  History& history = state();
  if (!history.failed) history.pending.push_back('\n');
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
