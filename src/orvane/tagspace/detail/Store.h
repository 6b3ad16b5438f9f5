#pragma once

// The tag space's own representation of its table, private to the library and its
// tests. It is built for registries of a million tests: no object or allocation per
// tag or per link, so growing is a few vectors doubling and tearing down is freeing
// them.

#include <orvane/Export.h>
#include <orvane/tagspace/Node.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Orvane::TagSpace::Detail {

/// Asks the kernel to enter the pages of [at, at + bytes) now, as for writing; only a
/// hint, so a kernel that cannot leaves them to be faulted in on first use.
ORVANE_API void prefault(void* at, std::size_t bytes);

/// A growable array of trivially copyable records on malloc's heap. It grows with
/// realloc, which moves a large block by remapping its pages rather than copying them:
/// a table of a million entries grows without touching its old contents again.
template <typename T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");

 public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer&) = delete;
  PodBuffer& operator=(const PodBuffer&) = delete;
  ~PodBuffer() { std::free(mData); }

  std::size_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  T* data() { return mData; }
  const T* data() const { return mData; }
  const T* begin() const { return mData; }
  const T* end() const { return mData + mSize; }
  T& operator[](std::size_t i) { return mData[i]; }
  const T& operator[](std::size_t i) const { return mData[i]; }

  /// Appends a value-initialised record; throws std::bad_alloc and keeps the contents
  /// when it cannot grow.
  T& emplace_back() {
    if (mSize == mCapacity) reserve(mCapacity < 8 ? 8 : mCapacity * 2);
    if ((mSize + 1) * sizeof(T) > mReady) prepare((mSize + 1) * sizeof(T));
    mData[mSize] = T{};
    return mData[mSize++];
  }
  void append(const T* from, std::size_t n) {
    if (mSize + n > mCapacity) reserve(std::max(mSize + n, mCapacity * 2));
    if ((mSize + n) * sizeof(T) > mReady) prepare((mSize + n) * sizeof(T));
    if (n != 0) std::memcpy(static_cast<void*>(mData + mSize), from, n * sizeof(T));
    mSize += n;
  }
  /// Replaces the contents with `n` records of all-zero bytes; throws std::bad_alloc
  /// and keeps the contents when it cannot.
  void assignZeroed(std::size_t n) {
    void* fresh = std::calloc(n, sizeof(T));
    if (fresh == nullptr && n != 0) throw std::bad_alloc();
    std::free(mData);
    mData = static_cast<T*>(fresh);
    mSize = mCapacity = n;
    mReady = 0;
    prepare(n * sizeof(T));
  }
  /// Only shrinks.
  void truncate(std::size_t n) { mSize = std::min(n, mSize); }
  void clear() { mSize = 0; }
  void reserve(std::size_t n) {
    if (n <= mCapacity) return;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(static_cast<void*>(mData), n * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    mData = static_cast<T*>(grown);
    mCapacity = n;
  }
  void swap(PodBuffer& other) noexcept {
    std::swap(mData, other.mData);
    std::swap(mSize, other.mSize);
    std::swap(mCapacity, other.mCapacity);
    std::swap(mReady, other.mReady);
  }

 private:
  // A large buffer's pages are entered a stretch at a time, ahead of the records that
  // will fill them: one call for many pages costs far less than a fault on each.
  void prepare(std::size_t bytes) {
    const std::size_t capacity = mCapacity * sizeof(T);
    if (capacity >= sPrefaultStep) {
      const std::size_t to = std::min(capacity, std::max(bytes, mReady + sPrefaultStep));
      prefault(reinterpret_cast<char*>(mData) + mReady, to - mReady);
      mReady = to;
    } else {
      mReady = capacity;
    }
  }

  static constexpr std::size_t sPrefaultStep = std::size_t(1) << 20;

  T* mData = nullptr;
  std::size_t mSize = 0;
  std::size_t mCapacity = 0;
  std::size_t mReady = 0;  // bytes from the start whose pages are known to be present
};

using Id = std::uint32_t;
constexpr Id sNoId = ~Id(0);

/// Tags as small numbers. Each entry has a kind and a tag, kept as bytes in one arena,
/// and sits in an open-addressing table from tag to id and in a list that keeps the
/// order in which entries were made. Links between entries are records in one vector,
/// each threaded into two lists: its parent's children and its child's parents, both
/// in the order the links were made, as a Node keeps them.
///
/// Ids of erased entries are reused. A tag's view is valid until the next add().
class ORVANE_API Store {
 public:
  struct Entry {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t hash;
    Id prev, next;  // in entry order; `next` also chains free ids
    Id firstChild, lastChild;
    Id firstParent, lastParent;
    std::uint8_t type;
  };
  struct Link {
    Id parent, child;
    Id prevChild, nextChild;    // among the parent's children
    Id prevParent, nextParent;  // among the child's parents; `nextParent` chains free links
  };

  Store();

  static std::uint32_t hashOf(std::string_view tag);
  /// The entry under `tag`, or sNoId.
  Id find(std::string_view tag) const;
  Id find(std::string_view tag, std::uint32_t hash) const;
  /// Starts loading the table slot where a lookup of that hash begins, so that a find()
  /// a little later does not wait for memory.
  void prefetch(std::uint32_t hash) const { __builtin_prefetch(&mSlots[hash & (mSlots.size() - 1)]); }
  /// Enters a new entry at the end of the order; `tag` must be absent.
  Id add(Node::Type type, std::string_view tag);
  Id add(Node::Type type, std::string_view tag, std::uint32_t hash);
  /// Whether `id` names a live entry (ids of erased entries are reused later).
  bool live(Id id) const { return id < mEntries.size() && mEntries[id].type != sFreeType; }
  /// Unlinks the entry from all its neighbours, then forgets it.
  void erase(Id id);
  /// Forgets every entry at once.
  void clear();
  /// A placeholder becoming a real kind under the same id and place in the order: each
  /// parent's link to it moves to the end of that parent's children, parents keeping
  /// their order, as Unknown::instantiateAs does for nodes.
  void retype(Id id, Node::Type type);

  /// Links `child` under `parent`, at the end of both lists; false when linked already.
  bool link(Id parent, Id child);
  /// False when they were not linked.
  bool unlink(Id parent, Id child);

  Node::Type type(Id id) const { return static_cast<Node::Type>(mEntries[id].type); }
  std::string_view tag(Id id) const {
    return std::string_view(mBytes.data() + mEntries[id].offset, mEntries[id].size);
  }
  const Entry& entry(Id id) const { return mEntries[id]; }
  const Link& link(Id link) const { return mLinks[link]; }
  bool hasChildren(Id id) const { return mEntries[id].firstChild != sNoId; }
  /// Whether the entry has at most one parent.
  bool singleParent(Id id) const { return mEntries[id].firstParent == mEntries[id].lastParent; }

  /// The first entry in order, and the one after `id`; sNoId at the end.
  Id first() const { return mFirst; }
  Id next(Id id) const { return mEntries[id].next; }
  std::size_t size() const { return mCount; }

  /// Calls f(childId) for each child, in order.
  template <typename F>
  void forEachChild(Id id, F&& f) const {
    for (Id l = mEntries[id].firstChild; l != sNoId; l = mLinks[l].nextChild) f(mLinks[l].child);
  }
  /// Calls f(parentId) for each parent, in order.
  template <typename F>
  void forEachParent(Id id, F&& f) const {
    for (Id l = mEntries[id].firstParent; l != sNoId; l = mLinks[l].nextParent) f(mLinks[l].parent);
  }

  /// Table slots in use, which must equal size().
  std::size_t keyCount() const;

 private:
  // An all-zero slot is empty, so that a table comes zeroed from the allocator and is
  // never filled by hand: a slot keeps the complement of its entry's id.
  struct Slot {
    std::uint32_t key;
    std::uint32_t hash;

    static Slot of(Id id, std::uint32_t hash) { return Slot{~id, hash}; }
    bool empty() const { return key == 0; }
    Id id() const { return ~key; }
  };

  static constexpr std::uint8_t sFreeType = 0xff;

  std::size_t slotOf(Id id) const;
  void grow();
  void compactBytes();
  Id findLink(Id parent, Id child) const;
  void detachFromChildren(Id link);
  void detachFromParents(Id link);
  void appendToChildren(Id link);
  void freeLink(Id link);

  PodBuffer<Entry> mEntries;
  PodBuffer<Link> mLinks;
  PodBuffer<Slot> mSlots;
  PodBuffer<char> mBytes;
  std::size_t mCount = 0;
  std::size_t mDeadBytes = 0;
  Id mFirst = sNoId, mLast = sNoId;
  Id mFreeEntry = sNoId;
  Id mFreeLink = sNoId;
};

}  // namespace Orvane::TagSpace::Detail
