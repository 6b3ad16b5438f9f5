#include <orvane/tagspace/Space.h>

#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <orvane/tagspace/_Test.h>
#include <orvane/tagspace/detail/Registration.h>
#include <orvane/tagspace/detail/Store.h>
#include <orvane/utils/StringUtils.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Orvane::TagSpace {

const std::string Space::sSelectedTag = "__selected__";

namespace {

using Detail::sNoId;

// Tags come from applications and state files and may hold any byte; in a message their
// control characters are shown escaped, so that a tag cannot drive the terminal that
// shows it. The table keeps the bytes as they are.
std::string quoted(std::string_view tag) {
  return "\"" + Utils::escapeControls(std::string(tag)) + '"';
}

// Whether `text` may hold a byte that escapeControls() rewrites: one below 0x20, 0x7f,
// or any byte of 0x80 or more, among which the escaper itself tells C1 controls from
// the rest of UTF-8. Eight bytes at a time, since every registration asks it of its
// message. A borrow in the subtractions starts only at a byte that is below the bound,
// so a word without such a byte never shows a false match.
bool hasControl(std::string_view text) {
  constexpr std::uint64_t sOnes = 0x0101010101010101ull;
  constexpr std::uint64_t sHighs = 0x8080808080808080ull;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t del = word ^ (sOnes * 0x7f);
    if ((((word - sOnes * 0x20) & ~word) | ((del - sOnes) & ~del) | word) & sHighs) return true;
  }
  for (; n != 0; ++p, --n) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte >= 0x7f) return true;
  }
  return false;
}

std::string caughtReport(const char* where, const std::exception& e) {
  return std::string("Caught an unexpected exception in ") + where + "\n    " +
         Utils::escapeControls(e.what());
}

}  // namespace

Space::Space() : mStore(std::make_unique<Detail::Store>()) { debug("initializing tag space"); }

// The store goes with the space: every entry at once, without unlinking one by one.
Space::~Space() { debug("cleaning up tag space"); }

void Space::addListener(Logs::Listener* listener) { mLog.addListener(listener); }

void Space::debug(const std::string& text) { mLog.add(Logs::DEBUG, text); }

void Space::_error(const std::string& text) const { mLog.add(Logs::ERROR, text); }

void Space::_debug(std::initializer_list<std::string_view> pieces) {
  _compose(pieces);
  mLog.add(Logs::DEBUG, mScratch);
}

// Registering a million tests sends a million messages; the log copies the text, so
// one buffer serves them all. A listener that calls back into the space overwrites it
// only after the log has taken its copy. The pieces alternate between fixed texts of
// this file and tags, starting with a fixed one, so only the tags are searched for
// control characters.
void Space::_compose(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  mScratch.resize(size);
  char* at = mScratch.data();
  bool control = false;
  bool isTag = false;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
    if (isTag) control = control || hasControl(piece);
    isTag = !isTag;
  }
  if (control) mScratch = Utils::escapeControls(mScratch);
}

Space::Id Space::_find(std::string_view tag) const { return mStore->find(tag); }

bool Space::_is(std::string_view tag, Node::Type type) const {
  const Id id = mStore->find(tag);
  return id != sNoId && mStore->type(id) == type;
}

Space::TagList Space::_children(Id node) const {
  TagList tags;
  mStore->forEachChild(node, [&](Id child) { tags.emplace_back(mStore->tag(child)); });
  return tags;
}

// ---- registration ----------------------------------------------------------

void Space::addTest(Tests::_Test* test) {
  assert(test != nullptr);
  const std::string tag = test->tag();
  // The tag's slot is fetched while the other names are read: in a registry of a
  // million tests the table is far larger than the cache, and this lookup misses it.
  const std::uint32_t hash = Detail::Store::hashOf(tag);
  mStore->prefetch(hash);
  const std::string group = test->group();
  if (group.empty()) {
    _error("The test " + quoted(tag) + " cannot be added because it has no group.");
    throw InvalidNodeException(tag);
  }
  _addTest(tag, hash, group, test->family());
}

void Space::_addTest(const std::string& tag, std::uint32_t hash, const std::string& group,
                     const std::string& family) {
  Detail::Store& store = *mStore;
  if (group.empty()) {
    _error("The test " + quoted(tag) + " cannot be added because it has no group.");
    throw InvalidNodeException(tag);
  }
  if (family.empty()) {
    _error("The test " + quoted(tag) + " cannot be added because it has no family.");
    throw InvalidNodeException(tag);
  }

  // The message is written while the tag's table slot, which misses the cache in a
  // large registry, is still on its way; it is sent only if the tag is new.
  _compose({"Adding test \"", tag, "\" to the tag space."});
  Id node = store.find(tag, hash);
  if (node == sNoId) {
    mLog.add(Logs::DEBUG, mScratch);
    node = store.add(Node::TEST, tag, hash);
  } else if (store.type(node) == Node::UNKNOWN) {
    debug("Instantiating tag " + quoted(tag) + " as a test.");
    store.retype(node, Node::TEST);
  } else {
    _error("The test " + quoted(tag) + " cannot be added because that tag is already defined.");
    throw DuplicateNodeException(tag);
  }

  Id groupNode = sNoId;
  Id familyNode = sNoId;
  try {
    groupNode = _getGroupNode(group, tag);
    familyNode = _getFamilyNode(family, tag);
  } catch (...) {
    // The test node stays, without a group; a group made for it goes again.
    _cleanGroupNode(group);
    _cleanFamilyNode(family);
    throw;
  }
  // Kinds are right by construction (a test under a group, a group under a family);
  // a link that exists already stays as it is.
  store.link(groupNode, node);
  store.link(familyNode, groupNode);
}

void Detail::Registration::addTest(Space& space, const std::string& tag, const std::string& group,
                                   const std::string& family) {
  const std::uint32_t hash = Detail::Store::hashOf(tag);
  space.mStore->prefetch(hash);
  space._addTest(tag, hash, group, family);
}

Space::Id Space::_getGroupNode(const std::string& groupTag, const std::string& testTag) {
  return _getContainerNode(Node::GROUP, "The group ", groupTag, testTag, mLastGroup);
}

Space::Id Space::_getFamilyNode(const std::string& familyTag, const std::string& testTag) {
  return _getContainerNode(Node::FAMILY, "The family ", familyTag, testTag, mLastFamily);
}

// A group's or family's node, made (or instantiated from a placeholder) if need be;
// `last` remembers it for the next registration.
Space::Id Space::_getContainerNode(Node::Type type, const char* kind, const std::string& tag,
                                   const std::string& testTag, Id& last) {
  Detail::Store& store = *mStore;
  if (store.live(last) && store.type(last) == type && store.tag(last) == tag) return last;
  Id node = store.find(tag);
  if (node == sNoId) {
    node = store.add(type, tag);
  } else if (store.type(node) == Node::UNKNOWN) {
    store.retype(node, type);
  } else if (store.type(node) != type) {
    _error(kind + quoted(tag) + " for the test " + quoted(testTag) +
           " cannot be added because that tag is already defined.");
    throw DuplicateNodeException(tag);
  }
  last = node;
  return node;
}

void Space::_cleanGroupNode(const std::string& groupTag) {
  const Id node = mStore->find(groupTag);
  if (node != sNoId && mStore->type(node) == Node::GROUP && !mStore->hasChildren(node))
    _removeGroup(node);
}

void Space::_cleanFamilyNode(const std::string& familyTag) {
  const Id node = mStore->find(familyTag);
  if (node != sNoId && mStore->type(node) == Node::FAMILY && !mStore->hasChildren(node))
    _removeFamily(node);
}

// ---- removal ---------------------------------------------------------------

void Space::removeTest(const std::string& tag) {
  const Id node = mStore->find(tag);
  if (node == sNoId || mStore->type(node) != Node::TEST) {
    _error("Can't remove test " + quoted(tag) + " because that tag does not refer to a test.");
    throw InvalidNodeException(tag);
  }
  // Tests are mostly unregistered in the order they were registered, so the table slots
  // of the next few entries in that order are fetched while this one goes.
  Id ahead = node;
  for (int i = 0; i < 2 && (ahead = mStore->next(ahead)) != sNoId; ++i)
    mStore->prefetch(mStore->entry(ahead).hash);
  _removeTest(node);
}

void Space::removeTest(Tests::_Test* test) {
  assert(test != nullptr);
  removeTest(test->tag());
}

// The three removals take the node's parents in the order of its parent list, each
// link undone as it is met; a group or family left empty goes at once.
void Space::_removeTest(Id node) {
  Detail::Store& store = *mStore;
  if (store.hasChildren(node)) {
    _error("The test " + quoted(store.tag(node)) + " appears to have child nodes.");
    throw InvalidNodeException(std::string(store.tag(node)));
  }
  while (store.entry(node).firstParent != sNoId) {
    const Id parent = store.link(store.entry(node).firstParent).parent;
    store.unlink(parent, node);
    if (store.type(parent) == Node::GROUP && !store.hasChildren(parent)) _removeGroup(parent);
  }
  store.erase(node);
}

void Space::_removeGroup(Id node) {
  Detail::Store& store = *mStore;
  if (store.hasChildren(node)) {
    _error("The group " + quoted(store.tag(node)) + " appears to have child nodes at deletion time.");
    throw InvalidNodeException(std::string(store.tag(node)));
  }
  while (store.entry(node).firstParent != sNoId) {
    const Id parent = store.link(store.entry(node).firstParent).parent;
    store.unlink(parent, node);
    if (store.type(parent) == Node::FAMILY && !store.hasChildren(parent)) _removeFamily(parent);
  }
  store.erase(node);
}

void Space::_removeFamily(Id node) {
  Detail::Store& store = *mStore;
  if (store.hasChildren(node)) {
    _error("The family " + quoted(store.tag(node)) +
           " appears to have child nodes at deletion time.");
    throw InvalidNodeException(std::string(store.tag(node)));
  }
  store.erase(node);
}

// ---- queries ---------------------------------------------------------------

bool Space::isDefined(const std::string& tag) const { return _find(tag) != sNoId; }
bool Space::isTest(const std::string& tag) const { return _is(tag, Node::TEST); }
bool Space::isGroup(const std::string& tag) const { return _is(tag, Node::GROUP); }
bool Space::isFamily(const std::string& tag) const { return _is(tag, Node::FAMILY); }
bool Space::isShortcut(const std::string& tag) const { return _is(tag, Node::SHORTCUT); }

Space::TagList Space::getTypedTags(Node::Type type) const {
  const Detail::Store& store = *mStore;
  TagList tags;
  for (Id id = store.first(); id != sNoId; id = store.next(id)) {
    if (store.type(id) != type) continue;
    if (type == Node::SHORTCUT && store.tag(id) == sSelectedTag) continue;
    tags.emplace_back(store.tag(id));
  }
  return tags;
}

Space::TagList Space::getConstituents(const std::string& tag) const {
  const Id node = _find(tag);
  if (node == sNoId || mStore->type(node) == Node::TEST) throw InvalidNodeException(tag);
  if (mStore->type(node) == Node::UNKNOWN) throw UnknownNodeException(tag);
  return _children(node);
}

Space::TagList Space::flatten(const std::string& tag) const {
  const Detail::Store& store = *mStore;
  const Id start = store.find(tag);
  if (start == sNoId) throw UnknownNodeException(tag);

  // Breadth-first over entries rather than tags: the table cannot change meanwhile, so
  // each child is the entry its tag names. An entry with at most one parent is queued
  // at most once per expansion of that parent, and every parent is expanded at most
  // once, so only the start and entries with several parents need the seen set; that
  // keeps the set small for the usual family, group and test tree.
  std::vector<Id> queue{start};
  std::unordered_set<Id> seen{start};
  TagList result;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Id node = queue[head];
    bool first;
    if (head == 0)
      first = true;
    else if (node != start && store.singleParent(node))
      first = true;
    else
      first = seen.insert(node).second;
    switch (store.type(node)) {
      case Node::TEST:
        if (first) result.emplace_back(store.tag(node));
        break;
      case Node::GROUP:
      case Node::FAMILY:
      case Node::SHORTCUT:
        if (first) store.forEachChild(node, [&](Id child) { queue.push_back(child); });
        break;
      default:
        throw UnknownNodeException(std::string(store.tag(node)));
    }
  }
  return result;
}

std::string Space::dump() const {
  const Detail::Store& store = *mStore;
  std::string text;
  for (Id id = store.first(); id != sNoId; id = store.next(id)) {
    text += store.tag(id);
    const Node::Type type = store.type(id);
    switch (type) {
      case Node::UNKNOWN:
        text += " [unknown]";
        break;
      case Node::TEST:
        text += " [test]";
        break;
      case Node::GROUP:
        text += " [group]";
        break;
      case Node::FAMILY:
        text += " [family]";
        break;
      case Node::SHORTCUT:
        text += " [shortcut]";
        break;
    }
    if (type == Node::GROUP || type == Node::FAMILY || type == Node::SHORTCUT) {
      text += ':';
      store.forEachChild(id, [&](Id child) {
        text += ' ';
        text += store.tag(child);
      });
    }
    text += '\n';
  }
  return text;
}

// ---- shortcuts -------------------------------------------------------------

void Space::addShortcut(const std::string& tag) {
  const Id node = _find(tag);
  if (node == sNoId) {
    debug("Adding shortcut " + quoted(tag) + " to the tag space.");
    mStore->add(Node::SHORTCUT, tag);
  } else if (mStore->type(node) == Node::UNKNOWN) {
    mStore->retype(node, Node::SHORTCUT);
  } else {
    _error("The shortcut " + quoted(tag) + " cannot be added because that tag is already defined.");
    throw DuplicateNodeException(tag);
  }
}

void Space::addShortcut(const std::string& tag, const TagList& tags) {
  addShortcut(tag);
  try {
    addToShortcut(tag, tags);
  } catch (const InvalidNodeException& e) {
    _error("Caught unexpected exception in Space::addShortcut.\n    " + Utils::escapeControls(e.what()));
  }
}

Space::Id Space::_shortcutToAddTo(const std::string& shortcutTag) {
  const Id node = _find(shortcutTag);
  if (node == sNoId) {
    _error("Can't add to shortcut " + quoted(shortcutTag) + " because no such shortcut exists.");
    throw InvalidNodeException(shortcutTag);
  }
  if (mStore->type(node) != Node::SHORTCUT) {
    _error("Can't add to shortcut " + quoted(shortcutTag) + " because that tag is not a shortcut.");
    throw InvalidNodeException(shortcutTag);
  }
  return node;
}

void Space::_addToShortcut(Id shortcut, const std::string& tag) {
  Id node = _find(tag);
  if (node == sNoId) {
    _debug({"Adding undefined node \"", tag, "\" to the tag space."});
    node = mStore->add(Node::UNKNOWN, tag);
  }
  // The shortcut's tag is read after the add, which may move the tags.
  _debug({"Adding \"", tag, "\" to shortcut \"", mStore->tag(shortcut), "\"."});
  mStore->link(shortcut, node);
}

void Space::addToShortcut(const std::string& shortcutTag, const std::string& tag) {
  _addToShortcut(_shortcutToAddTo(shortcutTag), tag);
}

void Space::addToShortcut(const std::string& shortcutTag, const TagList& tags) {
  const Id shortcut = _shortcutToAddTo(shortcutTag);
  for (const std::string& tag : tags) _addToShortcut(shortcut, tag);
}

Space::Id Space::_shortcutToRemoveFrom(const std::string& shortcutTag) {
  const Id node = _find(shortcutTag);
  if (node == sNoId) {
    _error("Can't remove from shortcut " + quoted(shortcutTag) +
           " because no such shortcut exists.");
    throw InvalidNodeException(shortcutTag);
  }
  if (mStore->type(node) != Node::SHORTCUT) {
    _error("Can't remove from shortcut " + quoted(shortcutTag) +
           " because that tag is not a shortcut.");
    throw InvalidNodeException(shortcutTag);
  }
  return node;
}

void Space::_removeFromShortcut(Id shortcut, const std::string& tag) {
  const Id node = _find(tag);
  if (node == sNoId) {
    _error("Can't remove from shortcut " + quoted(mStore->tag(shortcut)) + " because " +
           quoted(tag) + " is not defined.");
    throw InvalidNodeException(tag);
  }
  mStore->unlink(shortcut, node);
  _debug({"Removed \"", tag, "\" from shortcut \"", mStore->tag(shortcut), "\"."});
}

void Space::removeFromShortcut(const std::string& shortcutTag, const std::string& tag) {
  _removeFromShortcut(_shortcutToRemoveFrom(shortcutTag), tag);
}

void Space::removeFromShortcut(const std::string& shortcutTag, const TagList& tags) {
  const Id shortcut = _shortcutToRemoveFrom(shortcutTag);
  for (const std::string& tag : tags) _removeFromShortcut(shortcut, tag);
}

void Space::removeShortcut(const std::string& tag) {
  const Id node = _find(tag);
  if (node == sNoId) {
    // The missing closing quote is part of the message as users know it.
    _error("Can't remove shortcut \"" + Utils::escapeControls(tag) + " because no such tag exists.");
    throw InvalidNodeException(tag);
  }
  if (mStore->type(node) != Node::SHORTCUT) {
    _error("Can't remove shortcut " + quoted(tag) +
           " because that tag does not refer to a shortcut.");
    throw InvalidNodeException(tag);
  }
  _removeShortcut(node);
}

// Its children stay, placeholders included; shortcuts that listed it, itself among
// them, no longer do.
void Space::_removeShortcut(Id node) { mStore->erase(node); }

// ---- selection -------------------------------------------------------------

void Space::select(const std::string& tag) {
  try {
    if (!isShortcut(sSelectedTag)) addShortcut(sSelectedTag);
    addToShortcut(sSelectedTag, tag);
  } catch (const DuplicateNodeException& e) {
    _error(caughtReport("Space::select().", e));
  } catch (const InvalidNodeException& e) {
    _error(caughtReport("Space::select().", e));
  }
}

void Space::select(const TagList& tags) {
  try {
    if (!isShortcut(sSelectedTag)) addShortcut(sSelectedTag);
    addToShortcut(sSelectedTag, tags);
  } catch (const DuplicateNodeException& e) {
    _error(caughtReport("Space::select().", e));
  } catch (const InvalidNodeException& e) {
    _error(caughtReport("Space::select().", e));
  }
}

void Space::deselect(const std::string& tag) {
  if (!isShortcut(sSelectedTag)) return;
  try {
    removeFromShortcut(sSelectedTag, tag);
  } catch (const InvalidNodeException& e) {
    _error(caughtReport("Space::deselect().", e));
  }
}

void Space::deselect(const TagList& tags) {
  if (!isShortcut(sSelectedTag)) return;
  try {
    removeFromShortcut(sSelectedTag, tags);
  } catch (const InvalidNodeException& e) {
    _error(caughtReport("Space::deselect().", e));
  }
}

void Space::deselect() {
  try {
    removeShortcut(sSelectedTag);
  } catch (const InvalidNodeException& e) {
    _error(caughtReport("Space::deselect().", e));
  }
}

bool Space::hasSelection() const { return isShortcut(sSelectedTag); }

Space::TagList Space::getSelectedTags() const {
  if (!hasSelection()) return {};
  try {
    return getConstituents(sSelectedTag);
  } catch (const InvalidNodeException& e) {
    _error(caughtReport("Space::getSelectedTags().", e));
  } catch (const UnknownNodeException& e) {
    _error(caughtReport("Space::getSelectedTags().", e));
  }
  return {};
}

Space::TagList Space::getSelectedTestTags() const {
  if (!hasSelection()) return {};
  return flatten(sSelectedTag);
}

void Space::clear() {
  debug("clearing tag space");
  const bool hadSelection = hasSelection();
  TagList selected;
  try {
    selected = getConstituents(sSelectedTag);
  } catch (...) {
    selected.clear();
  }
  mStore->clear();
  if (hadSelection) select(selected);
}

}  // namespace Orvane::TagSpace
