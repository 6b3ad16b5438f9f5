#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Log.h>
#include <orvane/tagspace/Node.h>

#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace Orvane {
namespace Logs {
class Listener;
}
namespace Tests {
class _Test;
}
}  // namespace Orvane

namespace Orvane::TagSpace {

class SpaceProbe;
namespace Detail {
class Store;
struct Registration;
}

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
/// out in a stable order; lookups are hashed. The space keeps its table in a compact
/// form of its own rather than as Node objects: the kinds, links and orders are those
/// that the node classes define.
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
  friend struct Detail::Registration;
  using Id = std::uint32_t;

  // Registers a test of these names; addTest(test) after reading them. `hash` is the
  // store's hash of the tag.
  void _addTest(const std::string& tag, std::uint32_t hash, const std::string& group,
                const std::string& family);

  void debug(const std::string& text);
  // Const queries report caught exceptions too, hence a const sender on a mutable log.
  void _error(const std::string& text) const;
  // Composes a frequent message in a buffer that keeps its capacity, then sends it.
  void _debug(std::initializer_list<std::string_view> pieces);
  void _compose(std::initializer_list<std::string_view> pieces);

  Id _find(std::string_view tag) const;
  bool _is(std::string_view tag, Node::Type type) const;

  Id _getGroupNode(const std::string& groupTag, const std::string& testTag);
  Id _getFamilyNode(const std::string& familyTag, const std::string& testTag);
  Id _getContainerNode(Node::Type type, const char* kind, const std::string& tag,
                       const std::string& testTag, Id& last);
  void _cleanGroupNode(const std::string& groupTag);
  void _cleanFamilyNode(const std::string& familyTag);
  void _removeTest(Id node);
  void _removeGroup(Id node);
  void _removeFamily(Id node);

  Id _shortcutToAddTo(const std::string& shortcutTag);
  Id _shortcutToRemoveFrom(const std::string& shortcutTag);
  void _addToShortcut(Id shortcut, const std::string& tag);
  void _removeFromShortcut(Id shortcut, const std::string& tag);
  void _removeShortcut(Id node);
  TagList _children(Id node) const;

  std::unique_ptr<Detail::Store> mStore;
  std::string mScratch;
  // The group and family of the last registration: tests come group by group, so
  // most registrations find theirs here without a lookup. Checked before use, since
  // the entries may have gone or their ids been reused.
  Id mLastGroup = ~Id(0);
  Id mLastFamily = ~Id(0);
  mutable Logs::Log mLog;
};

}  // namespace Orvane::TagSpace
