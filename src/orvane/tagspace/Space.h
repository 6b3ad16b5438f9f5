#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Log.h>
#include <orvane/tagspace/Node.h>

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Orvane {
namespace Logs {
class Listener;
}
namespace Tests {
class _Test;
}
}  // namespace Orvane

namespace Orvane::TagSpace {

class Family;
class Group;
class Shortcut;
class Test;
class SpaceProbe;

/// The catalogue of tests: every known tag mapped to its node. Registering a test
/// places it under its group and the group under its family, creating both on first
/// use and removing them again with their last member. Shortcuts collect any tags,
/// undefined ones through placeholders, and the selection is the shortcut under
/// sSelectedTag.
///
/// Misuse is reported as one ERROR message on the space's log and then thrown as
/// DuplicateNodeException, InvalidNodeException or UnknownNodeException.
///
/// Tags are kept in the order in which they entered the table (a node that replaces
/// a placeholder takes the placeholder's place), so getTypedTags() and dump() come
/// out in a stable order; lookups are hashed.
class ORVANE_API Space {
 public:
  using TagList = std::list<std::string>;

  /// The tag of the selection shortcut, shared by all spaces.
  static const std::string sSelectedTag;

  Space();
  Space(const Space&) = delete;
  Space& operator=(const Space&) = delete;
  /// Deletes every node; the tests registered are not touched.
  ~Space();

  /// The listener is not owned and stays on the log for the space's lifetime.
  void addListener(Logs::Listener* listener);

  /// Reads the test's tag, group and (for a non-empty group) family, each once, and
  /// keeps none of them nor the test. A placeholder under the tag becomes the test.
  void addTest(Tests::_Test* test);
  /// Removes the test and every group or family that it leaves empty, and takes it
  /// out of every shortcut.
  void removeTest(const std::string& tag);
  /// Removes by the tag that the test reports now.
  void removeTest(Tests::_Test* test);

  /// True for any node, a placeholder included.
  bool isDefined(const std::string& tag) const;
  bool isTest(const std::string& tag) const;
  bool isGroup(const std::string& tag) const;
  bool isFamily(const std::string& tag) const;
  bool isShortcut(const std::string& tag) const;

  /// Tags of all nodes of that kind in table order; never lists the selection.
  TagList getTypedTags(Node::Type type) const;
  /// Direct children of a group, family or shortcut, in order.
  TagList getConstituents(const std::string& tag) const;
  /// The test tags that a tag stands for, breadth-first, each once. Containers that
  /// contain each other, or themselves, are expanded once.
  TagList flatten(const std::string& tag) const;
  /// One line per node in table order: "tag [kind]" and, for containers, ":" and the
  /// children's tags.
  std::string dump() const;

  /// Defines an empty shortcut, or turns a placeholder into one.
  void addShortcut(const std::string& tag);
  void addShortcut(const std::string& tag, const TagList& tags);
  /// An undefined tag is held by a new placeholder.
  void addToShortcut(const std::string& shortcutTag, const std::string& tag);
  void addToShortcut(const std::string& shortcutTag, const TagList& tags);
  /// A defined tag that is not listed is not an error; an undefined one is.
  void removeFromShortcut(const std::string& shortcutTag, const std::string& tag);
  /// Stops at the first undefined tag: earlier tags stay removed.
  void removeFromShortcut(const std::string& shortcutTag, const TagList& tags);
  /// Unlinks the shortcut from its children and parents; the children stay.
  void removeShortcut(const std::string& tag);

  /// Adds to the selection, creating it when there is none. Never throws.
  void select(const std::string& tag);
  void select(const TagList& tags);
  /// Takes tags out of the selection; nothing at all without a selection.
  void deselect(const std::string& tag);
  void deselect(const TagList& tags);
  /// Removes the whole selection; its placeholders stay defined.
  void deselect();
  /// An emptied selection is still a selection.
  bool hasSelection() const;
  /// The selected tags themselves, placeholders included.
  TagList getSelectedTags() const;
  /// The flattened selection. Throws UnknownNodeException when a selected tag, or
  /// one reached from it, is still undefined.
  TagList getSelectedTestTags() const;
  /// Deletes every node, then selects the formerly selected tags again as
  /// placeholders, so tests registered again under them are selected again.
  void clear();

 private:
  friend class SpaceProbe;

  // The table in entry order. Keys view the tags that the nodes own, so a key is
  // re-pointed whenever a node is replaced and erased before its node is deleted.
  using Order = std::list<Node*>;
  using Table = std::unordered_map<std::string_view, Order::iterator>;

  void debug(const std::string& text);
  // Const queries report caught exceptions too, hence a const sender on a mutable log.
  void _error(const std::string& text) const;

  Node* _find(const std::string& tag) const;
  void _enter(Node* node);
  Node* _instantiate(Node* placeholder, Node::Type type);
  void _erase(Node* node);
  void _deleteAll();

  Group* _getGroupNode(const std::string& groupTag, const std::string& testTag);
  Family* _getFamilyNode(const std::string& familyTag, const std::string& testTag);
  void _cleanGroupNode(const std::string& groupTag);
  void _cleanFamilyNode(const std::string& familyTag);
  void _removeTest(Test* node);
  void _removeGroup(Group* node);
  void _removeFamily(Family* node);

  Shortcut* _shortcutToAddTo(const std::string& shortcutTag);
  Shortcut* _shortcutToRemoveFrom(const std::string& shortcutTag);
  void _addToShortcut(Shortcut* shortcut, const std::string& tag);
  void _removeFromShortcut(Shortcut* shortcut, const std::string& tag);
  void _removeShortcut(Shortcut* node);

  Table mTable;
  Order mOrder;
  mutable Logs::Log mLog;
};

}  // namespace Orvane::TagSpace
