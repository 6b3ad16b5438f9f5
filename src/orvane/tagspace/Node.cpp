#include <orvane/tagspace/Node.h>

#include <algorithm>

namespace Orvane::TagSpace {

namespace {

// Below this length a scan is cheaper than hashing, and short lists are the rule:
// a test has one group, a group a family or two.
constexpr std::size_t sIndexThreshold = 8;

}  // namespace

Node::Node(const std::string& tag) : mTag(tag) {}

Node::~Node() = default;

bool Node::addParent(Node* parent) {
  mParents.append(parent);
  return true;
}

bool Node::addChild(Node* child) { return mChildren.append(child); }

bool Node::removeParent(Node* parent) { return mParents.erase(parent); }

bool Node::removeChild(Node* child) { return mChildren.erase(child); }

Node::List::iterator Node::Links::find(const Node* node) {
  if (mIndex) {
    auto hit = mIndex->find(node);
    return hit == mIndex->end() ? mItems.end() : hit->second;
  }
  return std::find(mItems.begin(), mItems.end(), node);
}

bool Node::Links::append(Node* node) {
  if (find(node) != mItems.end()) return false;
  if (!mIndex && mItems.size() + 1 >= sIndexThreshold) {
    auto index = std::make_unique<Index>();
    index->reserve(mItems.size() + 1);
    for (auto it = mItems.begin(); it != mItems.end(); ++it) index->emplace(*it, it);
    mIndex = std::move(index);
  }
  mItems.push_back(node);
  auto last = std::prev(mItems.end());
  if (mIndex) {
    try {
      mIndex->emplace(node, last);
    } catch (...) {
      mItems.erase(last);
      throw;
    }
  }
  return true;
}

bool Node::Links::erase(Node* node) {
  auto it = find(node);
  if (it == mItems.end()) return false;
  if (mIndex) mIndex->erase(node);
  mItems.erase(it);
  // An emptied list gives its index back; a list that shrinks but stays long keeps
  // it, so alternating adds and removes never rebuild it.
  if (mItems.empty()) mIndex.reset();
  return true;
}

}  // namespace Orvane::TagSpace
