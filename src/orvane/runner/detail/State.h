#pragma once

#include <orvane/runner/Case.h>
#include <orvane/runner/Engine.h>
#include <orvane/runner/Result.h>
#include <orvane/runner/detail/Distribution.h>
#include <orvane/runner/detail/FileReporters.h>
#include <orvane/tagspace/detail/Store.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orvane {
namespace CommandLine {
class Processor;
}
namespace TagSpace {
class Space;
}
namespace Tests {
class _Test;
}
}  // namespace Orvane

namespace Orvane::Runner::Detail {

class State;

// What a registered tag runs: a test object (not owned here) or a Case.
struct Entry {
  Tests::_Test* test = nullptr;
  const Tests::Case* testCase = nullptr;
};

// Elements at fixed addresses, stored in blocks that never grow: registries of a
// hundred thousand tests append without moving anything, and a view into an element
// stays valid until clear().
template <typename T>
class StableStore {
 public:
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (mBlocks.empty() || mBlocks.back().size() == mBlocks.back().capacity()) {
      std::vector<T> block;
      block.reserve(mBlocks.empty() ? sFirstBlock : std::min(mBlocks.back().capacity() * 2, sLargestBlock));
      mBlocks.push_back(std::move(block));
    }
    return mBlocks.back().emplace_back(std::forward<Args>(args)...);
  }
  // Only the element added last can go; a refused registration takes its own back.
  void pop_back() {
    mBlocks.back().pop_back();
    if (mBlocks.back().empty()) mBlocks.pop_back();
  }
  bool empty() const { return mBlocks.empty(); }
  void clear() { mBlocks.clear(); }

 private:
  static constexpr std::size_t sFirstBlock = 16;
  static constexpr std::size_t sLargestBlock = 4096;
  std::vector<std::vector<T>> mBlocks;
};

// The registered tests by tag, with the interface of a map: find() and end(), and
// iteration in registration order. The keys are views into storage that the state
// owns (a Case's own tag, a copy of a test object's tag), so an entry costs no
// allocation of its own; an open-addressing table over the entries answers lookups.
class TestIndex {
 public:
  using value_type = std::pair<std::string_view, Entry>;
  using const_iterator = const value_type*;

  const_iterator find(std::string_view tag) const;
  const_iterator begin() const { return mEntries.data(); }
  const_iterator end() const { return mEntries.data() + mEntries.size(); }
  bool empty() const { return mEntries.empty(); }
  std::size_t size() const { return mEntries.size(); }
  // Enters `tag`, or gives an entry already under it the new test and view. The bytes
  // that `tag` views must outlive the entry.
  void set(std::string_view tag, Entry entry);
  void clear();

 private:
  struct Slot {
    std::uint32_t entry;  // position in mEntries, or sNone
    std::uint32_t hash;
  };
  static constexpr std::uint32_t sNone = ~std::uint32_t(0);

  std::size_t slotFor(std::string_view tag, std::uint32_t hash) const;
  void grow();

  std::vector<value_type> mEntries;
  std::vector<Slot> mSlots;
};

// Handler data of one runner option: the option's slot and the state it fills.
struct OptionBinding {
  State* state = nullptr;
  int option = 0;
};

// The application's part of the runner: the tests registered through App::addTest,
// the options of the command line, extra reporters, and the run in progress. The
// application owns it; it exists once the runner is enabled or a test is added.
class State {
 public:
  void noteError(const std::string& text) {
    if (registrationError.empty()) registrationError = text;
  }

  bool enabled = false;
  // The framework has called registerTests(); it does so once.
  bool registered = false;
  // The first registration fault, reported by the framework instead of an exception.
  std::string registrationError;

  // Both keep their elements in place, since the index points into them.
  StableStore<Tests::Case> cases;
  StableStore<std::string> objectTags;  // the tags of the test objects registered
  std::vector<std::unique_ptr<Tests::_Test>> ownedTests;
  TestIndex index;
  std::vector<std::string> shortcuts;

  RunOptions options;
  int durations = 0;
  FileReportOptions files;
  std::string resumeDir;
  std::vector<std::unique_ptr<Reporter>> reporters;
  std::array<OptionBinding, 9> bindings;
  // Listings, exclusion and shards.
  DistributionOptions distribution;
  // Time limits and retries of errors (--timeout, --timeout-grace, --retries-on-error).
  std::array<OptionBinding, 3> timeBindings;

  Engine* active = nullptr;
  // The process that registered the exit handler; a test's forked child that calls
  // exit() runs the handler too, and must leave the parent's run alone.
  long exitWatchPid = 0;

  // --preflight: check the environment instead of running tests.
  bool preflight = false;
  std::vector<std::string> preflightPerlModules;
};

inline std::size_t TestIndex::slotFor(std::string_view tag, std::uint32_t hash) const {
  const std::size_t mask = mSlots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = mSlots[i];
    if (slot.entry == sNone || (slot.hash == hash && mEntries[slot.entry].first == tag)) return i;
  }
}

inline TestIndex::const_iterator TestIndex::find(std::string_view tag) const {
  if (mEntries.empty()) return end();
  const Slot& slot = mSlots[slotFor(tag, TagSpace::Detail::Store::hashOf(tag))];
  return slot.entry == sNone ? end() : begin() + slot.entry;
}

inline void TestIndex::set(std::string_view tag, Entry entry) {
  if ((mEntries.size() + 1) * 4 > mSlots.size() * 3) grow();
  const std::uint32_t hash = TagSpace::Detail::Store::hashOf(tag);
  Slot& slot = mSlots[slotFor(tag, hash)];
  if (slot.entry != sNone) {
    mEntries[slot.entry] = value_type(tag, entry);
    return;
  }
  mEntries.emplace_back(tag, entry);
  slot = Slot{static_cast<std::uint32_t>(mEntries.size() - 1), hash};
}

inline void TestIndex::grow() {
  std::vector<Slot> slots(mSlots.empty() ? 64 : mSlots.size() * 2, Slot{sNone, 0});
  const std::size_t mask = slots.size() - 1;
  for (const Slot& slot : mSlots) {
    if (slot.entry == sNone) continue;
    std::size_t i = slot.hash & mask;
    while (slots[i].entry != sNone) i = (i + 1) & mask;
    slots[i] = slot;
  }
  mSlots.swap(slots);
}

inline void TestIndex::clear() {
  mEntries.clear();
  mSlots.clear();
}

// Defines the runner's long options on `processor`, bound to `state`.
void defineOptions(CommandLine::Processor& processor, State& state);

// Why a test of these names can never be registered (an empty name, a test tagged like
// its group or family), or empty; no lookup, so it is cheap enough for every test.
std::string badNames(const std::string& tag, const std::string& group, const std::string& family);

// Why a test of these names cannot join `space` and `state`, naming both sides of the
// clash, or empty when it can. `refused` is the tag that the tag space named when it
// refused the test, if it did; that name is looked at first.
std::string clashOf(const TagSpace::Space& space, const State& state, const std::string& tag,
                    const std::string& group, const std::string& family,
                    const std::string& refused = std::string());

// One ERROR message of two lines for a tag-space exception caught while registering:
// the exception's text, then what the tag it names is now.
std::string registrationFailure(const TagSpace::Space& space, const std::string& what);

}  // namespace Orvane::Runner::Detail
