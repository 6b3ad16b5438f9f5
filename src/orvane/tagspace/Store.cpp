#include <orvane/tagspace/detail/Store.h>

#include <Fd.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace Orvane::TagSpace::Detail {

namespace {

constexpr std::size_t sFirstSlots = 16;

}  // namespace

void prefault(void* at, std::size_t bytes) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(at) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(page - 1);
  if (to <= from) return;
  // Older kernels refuse the request (EINVAL); the pages then come on first use.
  (void)Quen::retryOnEintr(
      [&] { return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE); });
}

Store::Store() { mSlots.assignZeroed(sFirstSlots); }

std::uint32_t Store::hashOf(std::string_view tag) {
  // Eight bytes at a time with a multiply and shift per word, and a final mix so that
  // the low bits, which pick the slot, depend on every byte. Tags are short: most take
  // one or two rounds.
  const char* p = tag.data();
  std::size_t n = tag.size();
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  std::uint64_t rest = 0;
  // An empty tag may view no storage at all.
  if (n != 0) std::memcpy(&rest, p, n);
  h = (h ^ rest) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  h *= 0x9e3779b97f4a7c15ull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

Id Store::find(std::string_view tag) const { return find(tag, hashOf(tag)); }

Id Store::find(std::string_view tag, std::uint32_t hash) const {
  const std::size_t mask = mSlots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = mSlots[i];
    if (slot.empty()) return sNoId;
    if (slot.hash == hash && this->tag(slot.id()) == tag) return slot.id();
  }
}

std::size_t Store::slotOf(Id id) const {
  const std::size_t mask = mSlots.size() - 1;
  for (std::size_t i = mEntries[id].hash & mask;; i = (i + 1) & mask) {
    assert(!mSlots[i].empty());
    if (mSlots[i].id() == id) return i;
  }
}

void Store::grow() {
  PodBuffer<Slot> slots;
  slots.assignZeroed(mSlots.size() * 2);
  const std::size_t mask = slots.size() - 1;
  for (const Slot& slot : mSlots) {
    if (slot.empty()) continue;
    std::size_t i = slot.hash & mask;
    while (!slots[i].empty()) i = (i + 1) & mask;
    slots[i] = slot;
  }
  mSlots.swap(slots);
}

void Store::compactBytes() {
  // Tags of erased entries are garbage in the arena; once they outweigh the live ones
  // the live tags move to a fresh arena, so the arena stays within twice its content.
  PodBuffer<char> bytes;
  bytes.reserve(mBytes.size() - mDeadBytes);
  for (Id id = mFirst; id != sNoId; id = mEntries[id].next) {
    Entry& e = mEntries[id];
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes.size());
    bytes.append(mBytes.data() + e.offset, e.size);
    e.offset = offset;
  }
  mBytes.swap(bytes);
  mDeadBytes = 0;
}

Id Store::add(Node::Type type, std::string_view tag) { return add(type, tag, hashOf(tag)); }

Id Store::add(Node::Type type, std::string_view tag, std::uint32_t hash) {
  assert(hash == hashOf(tag) && find(tag, hash) == sNoId);
  if (mDeadBytes > 4096 && mDeadBytes > mBytes.size() / 2) compactBytes();
  if (mBytes.size() + tag.size() > std::numeric_limits<std::uint32_t>::max() ||
      mEntries.size() >= sNoId - 1)
    throw std::length_error("tag space is full");
  // Every allocation comes first, so a failed one leaves the store as it was (a
  // larger table aside).
  if ((mCount + 1) * 4 > mSlots.size() * 3) grow();
  const std::size_t offset = mBytes.size();
  mBytes.append(tag.data(), tag.size());
  Id id;
  if (mFreeEntry != sNoId) {
    id = mFreeEntry;
    mFreeEntry = mEntries[id].next;
  } else {
    try {
      mEntries.emplace_back();
    } catch (...) {
      mBytes.truncate(offset);
      throw;
    }
    id = static_cast<Id>(mEntries.size() - 1);
  }
  Entry& e = mEntries[id];
  e.offset = static_cast<std::uint32_t>(offset);
  e.size = static_cast<std::uint32_t>(tag.size());
  e.hash = hash;
  e.prev = mLast;
  e.next = sNoId;
  e.firstChild = e.lastChild = e.firstParent = e.lastParent = sNoId;
  e.type = static_cast<std::uint8_t>(type);

  if (mLast == sNoId)
    mFirst = id;
  else
    mEntries[mLast].next = id;
  mLast = id;

  const std::size_t mask = mSlots.size() - 1;
  std::size_t i = e.hash & mask;
  while (!mSlots[i].empty()) i = (i + 1) & mask;
  mSlots[i] = Slot::of(id, e.hash);
  ++mCount;
  return id;
}

void Store::erase(Id id) {
  Entry& e = mEntries[id];
  while (e.firstChild != sNoId) {
    const Id l = e.firstChild;
    detachFromChildren(l);
    detachFromParents(l);
    freeLink(l);
  }
  while (e.firstParent != sNoId) {
    const Id l = e.firstParent;
    detachFromChildren(l);
    detachFromParents(l);
    freeLink(l);
  }

  // Backward-shift deletion: later members of the probe run move up into the hole, so
  // the table never needs tombstones.
  const std::size_t mask = mSlots.size() - 1;
  std::size_t hole = slotOf(id);
  for (std::size_t j = (hole + 1) & mask; !mSlots[j].empty(); j = (j + 1) & mask) {
    const std::size_t home = mSlots[j].hash & mask;
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      mSlots[hole] = mSlots[j];
      hole = j;
    }
  }
  mSlots[hole] = Slot{};

  if (e.prev == sNoId)
    mFirst = e.next;
  else
    mEntries[e.prev].next = e.next;
  if (e.next == sNoId)
    mLast = e.prev;
  else
    mEntries[e.next].prev = e.prev;

  mDeadBytes += e.size;
  e.type = sFreeType;
  e.next = mFreeEntry;
  mFreeEntry = id;
  --mCount;
}

void Store::clear() {
  mEntries.clear();
  mLinks.clear();
  mBytes.clear();
  mSlots.assignZeroed(sFirstSlots);
  mCount = 0;
  mDeadBytes = 0;
  mFirst = mLast = mFreeEntry = mFreeLink = sNoId;
}

void Store::retype(Id id, Node::Type type) {
  for (Id l = mEntries[id].firstParent; l != sNoId; l = mLinks[l].nextParent) {
    detachFromChildren(l);
    appendToChildren(l);
  }
  mEntries[id].type = static_cast<std::uint8_t>(type);
}

std::size_t Store::keyCount() const {
  std::size_t n = 0;
  for (const Slot& slot : mSlots) n += !slot.empty();
  return n;
}

// ---- links -----------------------------------------------------------------

Id Store::findLink(Id parent, Id child) const {
  // The two lists hold the same links, so walking both at once finds a link, or its
  // absence, in the time of the shorter one: a test's few parents answer for a
  // selection of a hundred thousand children.
  Id a = mEntries[parent].firstChild;
  Id b = mEntries[child].firstParent;
  while (a != sNoId || b != sNoId) {
    if (a != sNoId) {
      if (mLinks[a].child == child) return a;
      a = mLinks[a].nextChild;
    } else {
      return sNoId;
    }
    if (b != sNoId) {
      if (mLinks[b].parent == parent) return b;
      b = mLinks[b].nextParent;
    } else {
      return sNoId;
    }
  }
  return sNoId;
}

bool Store::link(Id parent, Id child) {
  if (findLink(parent, child) != sNoId) return false;
  Id l;
  if (mFreeLink != sNoId) {
    l = mFreeLink;
    mFreeLink = mLinks[l].nextParent;
  } else {
    if (mLinks.size() >= sNoId - 1) throw std::length_error("tag space is full");
    l = static_cast<Id>(mLinks.size());
    mLinks.emplace_back();
  }
  Link& k = mLinks[l];
  k.parent = parent;
  k.child = child;
  appendToChildren(l);
  Entry& c = mEntries[child];
  k.nextParent = sNoId;
  k.prevParent = c.lastParent;
  if (c.lastParent == sNoId)
    c.firstParent = l;
  else
    mLinks[c.lastParent].nextParent = l;
  c.lastParent = l;
  return true;
}

bool Store::unlink(Id parent, Id child) {
  const Id l = findLink(parent, child);
  if (l == sNoId) return false;
  detachFromChildren(l);
  detachFromParents(l);
  freeLink(l);
  return true;
}

void Store::appendToChildren(Id l) {
  Link& k = mLinks[l];
  Entry& p = mEntries[k.parent];
  k.nextChild = sNoId;
  k.prevChild = p.lastChild;
  if (p.lastChild == sNoId)
    p.firstChild = l;
  else
    mLinks[p.lastChild].nextChild = l;
  p.lastChild = l;
}

void Store::detachFromChildren(Id l) {
  Link& k = mLinks[l];
  Entry& p = mEntries[k.parent];
  if (k.prevChild == sNoId)
    p.firstChild = k.nextChild;
  else
    mLinks[k.prevChild].nextChild = k.nextChild;
  if (k.nextChild == sNoId)
    p.lastChild = k.prevChild;
  else
    mLinks[k.nextChild].prevChild = k.prevChild;
}

void Store::detachFromParents(Id l) {
  Link& k = mLinks[l];
  Entry& c = mEntries[k.child];
  if (k.prevParent == sNoId)
    c.firstParent = k.nextParent;
  else
    mLinks[k.prevParent].nextParent = k.nextParent;
  if (k.nextParent == sNoId)
    c.lastParent = k.prevParent;
  else
    mLinks[k.nextParent].prevParent = k.prevParent;
}

void Store::freeLink(Id l) {
  mLinks[l].parent = mLinks[l].child = sNoId;
  mLinks[l].nextParent = mFreeLink;
  mFreeLink = l;
}

}  // namespace Orvane::TagSpace::Detail
