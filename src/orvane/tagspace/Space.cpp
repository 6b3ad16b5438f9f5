#include <orvane/tagspace/Space.h>

#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/Family.h>
#include <orvane/tagspace/Group.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Shortcut.h>
#include <orvane/tagspace/TestNode.h>
#include <orvane/tagspace/Unknown.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <orvane/tagspace/_Test.h>

#include <cassert>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Orvane::TagSpace {

const std::string Space::sSelectedTag = "__selected__";

namespace {

std::string quoted(const std::string& tag) { return "\"" + tag + "\""; }

// Frequent messages are built in one allocation: registering a million tests sends a million.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text += piece;
  return text;
}

std::string caughtReport(const char* where, const std::exception& e) {
  return std::string("Caught an unexpected exception in ") + where + "\n    " + e.what();
}

}  // namespace

Space::Space() { debug("initializing tag space"); }

Space::~Space() {
  debug("cleaning up tag space");
  _deleteAll();
}

void Space::addListener(Logs::Listener* listener) { mLog.addListener(listener); }

void Space::debug(const std::string& text) { mLog.add(Logs::DEBUG, text); }

void Space::_error(const std::string& text) const { mLog.add(Logs::ERROR, text); }

// ---- the table -------------------------------------------------------------

Node* Space::_find(const std::string& tag) const {
  auto hit = mTable.find(tag);
  return hit == mTable.end() ? nullptr : *hit->second;
}

void Space::_enter(Node* node) {
  std::unique_ptr<Node> owned(node);
  mOrder.push_back(node);
  auto last = std::prev(mOrder.end());
  try {
    mTable.emplace(node->tag(), last);
  } catch (...) {
    mOrder.erase(last);
    throw;
  }
  owned.release();
}

Node* Space::_instantiate(Node* placeholder, Node::Type type) {
  assert(placeholder->type() == Node::UNKNOWN);
  Node* node = static_cast<Unknown*>(placeholder)->instantiateAs(type);
  // Same tag, so the entry keeps its bucket and its place in the order; only the
  // key must now view the new node's copy of the tag.
  auto entry = mTable.extract(placeholder->tag());
  *entry.mapped() = node;
  entry.key() = node->tag();
  mTable.insert(std::move(entry));
  delete placeholder;
  return node;
}

void Space::_erase(Node* node) {
  auto hit = mTable.find(node->tag());
  assert(hit != mTable.end() && *hit->second == node);
  mOrder.erase(hit->second);
  mTable.erase(hit);
  delete node;
}

void Space::_deleteAll() {
  // Everything goes at once, so no node is unlinked from its neighbours first.
  mTable.clear();
  while (!mOrder.empty()) {
    delete mOrder.front();
    mOrder.pop_front();
  }
}

// ---- registration ----------------------------------------------------------

void Space::addTest(Tests::_Test* test) {
  assert(test != nullptr);
  const std::string tag = test->tag();
  const std::string group = test->group();
  if (group.empty()) {
    _error("The test " + quoted(tag) + " cannot be added because it has no group.");
    throw InvalidNodeException(tag);
  }
  const std::string family = test->family();
  if (family.empty()) {
    _error("The test " + quoted(tag) + " cannot be added because it has no family.");
    throw InvalidNodeException(tag);
  }

  Node* existing = _find(tag);
  Node* node = nullptr;
  if (existing == nullptr) {
    debug(concat({"Adding test \"", tag, "\" to the tag space."}));
    node = new Test(tag);
    _enter(node);
  } else if (existing->type() == Node::UNKNOWN) {
    debug("Instantiating tag " + quoted(tag) + " as a test.");
    node = _instantiate(existing, Node::TEST);
  } else {
    _error("The test " + quoted(tag) + " cannot be added because that tag is already defined.");
    throw DuplicateNodeException(tag);
  }

  Group* groupNode = nullptr;
  Family* familyNode = nullptr;
  try {
    groupNode = _getGroupNode(group, tag);
    familyNode = _getFamilyNode(family, tag);
  } catch (...) {
    // The test node stays, without a group; a group made for it goes again.
    _cleanGroupNode(group);
    _cleanFamilyNode(family);
    throw;
  }
  groupNode->addChild(node);
  node->addParent(groupNode);
  familyNode->addChild(groupNode);
  groupNode->addParent(familyNode);
}

Group* Space::_getGroupNode(const std::string& groupTag, const std::string& testTag) {
  Node* node = _find(groupTag);
  if (node == nullptr) {
    node = new Group(groupTag);
    _enter(node);
    return static_cast<Group*>(node);
  }
  if (node->type() == Node::UNKNOWN) return static_cast<Group*>(_instantiate(node, Node::GROUP));
  if (node->type() == Node::GROUP) return static_cast<Group*>(node);
  _error("The group " + quoted(groupTag) + " for the test " + quoted(testTag) +
         " cannot be added because that tag is already defined.");
  throw DuplicateNodeException(groupTag);
}

Family* Space::_getFamilyNode(const std::string& familyTag, const std::string& testTag) {
  Node* node = _find(familyTag);
  if (node == nullptr) {
    node = new Family(familyTag);
    _enter(node);
    return static_cast<Family*>(node);
  }
  if (node->type() == Node::UNKNOWN) return static_cast<Family*>(_instantiate(node, Node::FAMILY));
  if (node->type() == Node::FAMILY) return static_cast<Family*>(node);
  _error("The family " + quoted(familyTag) + " for the test " + quoted(testTag) +
         " cannot be added because that tag is already defined.");
  throw DuplicateNodeException(familyTag);
}

void Space::_cleanGroupNode(const std::string& groupTag) {
  Node* node = _find(groupTag);
  if (node != nullptr && node->type() == Node::GROUP && node->children().empty())
    _removeGroup(static_cast<Group*>(node));
}

void Space::_cleanFamilyNode(const std::string& familyTag) {
  Node* node = _find(familyTag);
  if (node != nullptr && node->type() == Node::FAMILY && node->children().empty())
    _removeFamily(static_cast<Family*>(node));
}

// ---- removal ---------------------------------------------------------------

void Space::removeTest(const std::string& tag) {
  Node* node = _find(tag);
  if (node == nullptr || node->type() != Node::TEST) {
    _error("Can't remove test " + quoted(tag) + " because that tag does not refer to a test.");
    throw InvalidNodeException(tag);
  }
  _removeTest(static_cast<Test*>(node));
}

void Space::removeTest(Tests::_Test* test) {
  assert(test != nullptr);
  removeTest(test->tag());
}

void Space::_removeTest(Test* node) {
  if (!node->children().empty()) {
    _error("The test " + quoted(node->tag()) + " appears to have child nodes.");
    throw InvalidNodeException(node->tag());
  }
  // The node's own list is only read here: removing a group deletes that parent but
  // leaves the node's list, and the node goes right after.
  for (Node* parent : node->parents()) {
    parent->removeChild(node);
    if (parent->type() == Node::GROUP && parent->children().empty())
      _removeGroup(static_cast<Group*>(parent));
  }
  _erase(node);
}

void Space::_removeGroup(Group* node) {
  if (!node->children().empty()) {
    _error("The group " + quoted(node->tag()) + " appears to have child nodes at deletion time.");
    throw InvalidNodeException(node->tag());
  }
  for (Node* parent : node->parents()) {
    parent->removeChild(node);
    if (parent->type() == Node::FAMILY && parent->children().empty())
      _removeFamily(static_cast<Family*>(parent));
  }
  _erase(node);
}

void Space::_removeFamily(Family* node) {
  if (!node->children().empty()) {
    _error("The family " + quoted(node->tag()) + " appears to have child nodes at deletion time.");
    throw InvalidNodeException(node->tag());
  }
  for (Node* parent : node->parents()) parent->removeChild(node);
  _erase(node);
}

// ---- queries ---------------------------------------------------------------

bool Space::isDefined(const std::string& tag) const { return _find(tag) != nullptr; }

bool Space::isTest(const std::string& tag) const {
  const Node* node = _find(tag);
  return node != nullptr && node->type() == Node::TEST;
}

bool Space::isGroup(const std::string& tag) const {
  const Node* node = _find(tag);
  return node != nullptr && node->type() == Node::GROUP;
}

bool Space::isFamily(const std::string& tag) const {
  const Node* node = _find(tag);
  return node != nullptr && node->type() == Node::FAMILY;
}

bool Space::isShortcut(const std::string& tag) const {
  const Node* node = _find(tag);
  return node != nullptr && node->type() == Node::SHORTCUT;
}

Space::TagList Space::getTypedTags(Node::Type type) const {
  TagList tags;
  for (const Node* node : mOrder) {
    if (node->type() != type) continue;
    if (type == Node::SHORTCUT && node->tag() == sSelectedTag) continue;
    tags.push_back(node->tag());
  }
  return tags;
}

Space::TagList Space::getConstituents(const std::string& tag) const {
  const Node* node = _find(tag);
  if (node == nullptr || node->type() == Node::TEST) throw InvalidNodeException(tag);
  if (node->type() == Node::UNKNOWN) throw UnknownNodeException(tag);
  TagList tags;
  for (const Node* child : node->children()) tags.push_back(child->tag());
  return tags;
}

Space::TagList Space::flatten(const std::string& tag) const {
  const Node* start = _find(tag);
  if (start == nullptr) throw UnknownNodeException(tag);

  // Breadth-first over nodes rather than tags: the table cannot change meanwhile, so
  // each child is the node its tag names. A node with at most one parent is queued
  // at most once per expansion of that parent, and every parent is expanded at most
  // once, so only the start and nodes with several parents need the seen set; that
  // keeps the set small for the usual family, group and test tree.
  std::vector<const Node*> queue{start};
  std::unordered_set<const Node*> seen{start};
  TagList result;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Node* node = queue[head];
    bool first;
    if (head == 0)
      first = true;
    else if (node != start && node->parents().size() <= 1)
      first = true;
    else
      first = seen.insert(node).second;
    switch (node->type()) {
      case Node::TEST:
        if (first) result.push_back(node->tag());
        break;
      case Node::GROUP:
      case Node::FAMILY:
      case Node::SHORTCUT:
        if (first) queue.insert(queue.end(), node->children().begin(), node->children().end());
        break;
      default:
        throw UnknownNodeException(node->tag());
    }
  }
  return result;
}

std::string Space::dump() const {
  std::string text;
  for (const Node* node : mOrder) {
    text += node->tag();
    switch (node->type()) {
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
    if (node->type() == Node::GROUP || node->type() == Node::FAMILY ||
        node->type() == Node::SHORTCUT) {
      text += ':';
      for (const Node* child : node->children()) {
        text += ' ';
        text += child->tag();
      }
    }
    text += '\n';
  }
  return text;
}

// ---- shortcuts -------------------------------------------------------------

void Space::addShortcut(const std::string& tag) {
  Node* node = _find(tag);
  if (node == nullptr) {
    debug("Adding shortcut " + quoted(tag) + " to the tag space.");
    _enter(new Shortcut(tag));
  } else if (node->type() == Node::UNKNOWN) {
    _instantiate(node, Node::SHORTCUT);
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
    _error(std::string("Caught unexpected exception in Space::addShortcut.\n    ") + e.what());
  }
}

Shortcut* Space::_shortcutToAddTo(const std::string& shortcutTag) {
  Node* node = _find(shortcutTag);
  if (node == nullptr) {
    _error("Can't add to shortcut " + quoted(shortcutTag) + " because no such shortcut exists.");
    throw InvalidNodeException(shortcutTag);
  }
  if (node->type() != Node::SHORTCUT) {
    _error("Can't add to shortcut " + quoted(shortcutTag) + " because that tag is not a shortcut.");
    throw InvalidNodeException(shortcutTag);
  }
  return static_cast<Shortcut*>(node);
}

void Space::_addToShortcut(Shortcut* shortcut, const std::string& tag) {
  Node* node = _find(tag);
  if (node == nullptr) {
    debug(concat({"Adding undefined node \"", tag, "\" to the tag space."}));
    node = new Unknown(tag);
    _enter(node);
  }
  debug(concat({"Adding \"", tag, "\" to shortcut \"", shortcut->tag(), "\"."}));
  shortcut->addChild(node);
  node->addParent(shortcut);
}

void Space::addToShortcut(const std::string& shortcutTag, const std::string& tag) {
  _addToShortcut(_shortcutToAddTo(shortcutTag), tag);
}

void Space::addToShortcut(const std::string& shortcutTag, const TagList& tags) {
  Shortcut* shortcut = _shortcutToAddTo(shortcutTag);
  for (const std::string& tag : tags) _addToShortcut(shortcut, tag);
}

Shortcut* Space::_shortcutToRemoveFrom(const std::string& shortcutTag) {
  Node* node = _find(shortcutTag);
  if (node == nullptr) {
    _error("Can't remove from shortcut " + quoted(shortcutTag) +
           " because no such shortcut exists.");
    throw InvalidNodeException(shortcutTag);
  }
  if (node->type() != Node::SHORTCUT) {
    _error("Can't remove from shortcut " + quoted(shortcutTag) +
           " because that tag is not a shortcut.");
    throw InvalidNodeException(shortcutTag);
  }
  return static_cast<Shortcut*>(node);
}

void Space::_removeFromShortcut(Shortcut* shortcut, const std::string& tag) {
  Node* node = _find(tag);
  if (node == nullptr) {
    _error("Can't remove from shortcut " + quoted(shortcut->tag()) + " because " + quoted(tag) +
           " is not defined.");
    throw InvalidNodeException(tag);
  }
  shortcut->removeChild(node);
  node->removeParent(shortcut);
  debug(concat({"Removed \"", tag, "\" from shortcut \"", shortcut->tag(), "\"."}));
}

void Space::removeFromShortcut(const std::string& shortcutTag, const std::string& tag) {
  _removeFromShortcut(_shortcutToRemoveFrom(shortcutTag), tag);
}

void Space::removeFromShortcut(const std::string& shortcutTag, const TagList& tags) {
  Shortcut* shortcut = _shortcutToRemoveFrom(shortcutTag);
  for (const std::string& tag : tags) _removeFromShortcut(shortcut, tag);
}

void Space::removeShortcut(const std::string& tag) {
  Node* node = _find(tag);
  if (node == nullptr) {
    // The missing closing quote is part of the message as users know it.
    _error("Can't remove shortcut \"" + tag + " because no such tag exists.");
    throw InvalidNodeException(tag);
  }
  if (node->type() != Node::SHORTCUT) {
    _error("Can't remove shortcut " + quoted(tag) +
           " because that tag does not refer to a shortcut.");
    throw InvalidNodeException(tag);
  }
  _removeShortcut(static_cast<Shortcut*>(node));
}

void Space::_removeShortcut(Shortcut* node) {
  // A shortcut that lists itself drops out of its own parent list in the first loop,
  // so the second never meets it.
  for (Node* child : node->children()) child->removeParent(node);
  for (Node* parent : node->parents()) parent->removeChild(node);
  _erase(node);
}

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
  _deleteAll();
  if (hadSelection) select(selected);
}

}  // namespace Orvane::TagSpace
