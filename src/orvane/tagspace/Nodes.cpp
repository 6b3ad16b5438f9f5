// The five kinds of node: what each accepts as a child, and how a placeholder
// becomes a real node.
#include <orvane/tagspace/Family.h>
#include <orvane/tagspace/Group.h>
#include <orvane/tagspace/Shortcut.h>
#include <orvane/tagspace/TestNode.h>
#include <orvane/tagspace/Unknown.h>

#include <memory>

namespace Orvane::TagSpace {

Unknown::Unknown(const std::string& tag) : Node(tag) {}
Unknown::~Unknown() = default;
bool Unknown::addChild(Node*) { return false; }

// Creates a node of the wanted kind under the same tag and moves the parent links to it. The
// caller owns the result; this placeholder is not deleted. UNKNOWN gives nullptr and changes
// nothing.
Node* Unknown::instantiateAs(Type type) {
  std::unique_ptr<Node> node;
  switch (type) {
    case TEST:
      node = std::make_unique<Test>(tag());
      break;
    case GROUP:
      node = std::make_unique<Group>(tag());
      break;
    case FAMILY:
      node = std::make_unique<Family>(tag());
      break;
    case SHORTCUT:
      node = std::make_unique<Shortcut>(tag());
      break;
    default:
      return nullptr;
  }
  // addChild appends, so a parent's children a, this, b become a, b, new. This node's own parent
  // list is emptied only afterwards, because the loop is walking it.
  for (Node* parent : parents()) {
    parent->removeChild(this);
    parent->addChild(node.get());
    node->addParent(parent);
  }
  while (!parents().empty()) removeParent(parents().front());
  return node.release();
}

Test::Test(const std::string& tag) : Node(tag) {}
Test::~Test() = default;
bool Test::addChild(Node*) { return false; }

Group::Group(const std::string& tag) : Node(tag) {}
Group::~Group() = default;
// The child must not be null: its kind is read first.
bool Group::addChild(Node* child) { return child->type() == TEST && Node::addChild(child); }

Family::Family(const std::string& tag) : Node(tag) {}
Family::~Family() = default;
bool Family::addChild(Node* child) { return child->type() == GROUP && Node::addChild(child); }

// With no addChild override, Node's version applies: any kind is accepted, and only repeats are
// refused.
Shortcut::Shortcut(const std::string& tag) : Node(tag) {}
Shortcut::~Shortcut() = default;

}  // namespace Orvane::TagSpace
