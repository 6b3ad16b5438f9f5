#pragma once

#include <orvane/Export.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace Orvane::TagSpace {

/// One tag of the tag space: a name, a kind, and ordered lists of parents and
/// children. Links are plain pointers compared by identity, listed at most once, and
/// two-sided only by convention: the tag space links both ends. Nodes never own their
/// neighbours, and deleting a node does not unlink it from them.
class ORVANE_API Node {
 public:
  enum Type : int { UNKNOWN = 0, TEST = 1, GROUP = 2, FAMILY = 3, SHORTCUT = 4 };

  /// The order in which links were made; read-only outside the node.
  using List = std::list<Node*>;

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  virtual Type type() const = 0;
  /// Appends `parent` unless it is listed already; true in both cases, whatever the
  /// parent's kind.
  virtual bool addParent(Node* parent);
  /// Appends `child` and returns true; false, with nothing changed, when it is listed
  /// already. Kinds that restrict their children override this.
  virtual bool addChild(Node* child);

  const std::string& tag() const { return mTag; }
  const List& parents() const { return mParents.items(); }
  const List& children() const { return mChildren.items(); }
  /// False, with nothing changed, when `parent` is not listed.
  bool removeParent(Node* parent);
  /// False, with nothing changed, when `child` is not listed.
  bool removeChild(Node* child);

 protected:
  explicit Node(const std::string& tag);

 private:
  // An ordered list with a membership index that appears once the list grows past a
  // few entries, so a group of many tests neither scans its list on every link nor
  // pays for a hash table per short list.
  class Links {
   public:
    const List& items() const { return mItems; }
    bool append(Node* node);
    bool erase(Node* node);

   private:
    using Index = std::unordered_map<const Node*, List::iterator>;
    List::iterator find(const Node* node);

    List mItems;
    std::unique_ptr<Index> mIndex;
  };

  std::string mTag;
  Links mParents;
  Links mChildren;
};

}  // namespace Orvane::TagSpace
