// The tree holds only what lies ahead of the walk and the directories leading to where
// it is: a request removes everything the walk has passed, so each question is a short
// depth-first scan from the first directory.
#include "fsops/walk_order.h"

#include <algorithm>

namespace orvane {

struct WalkOrder::Node {
  enum class State { kAhead, kHandedOut, kReadAhead, kAsked };
  std::string dir;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;  // in listing order
  State state = State::kAhead;
  bool known = false;        // its subdirectories are known
  bool child_asked = false;  // the walk has asked for one of them

  std::string_view Name() const {
    return std::string_view(dir).substr(parent->dir.size(), dir.size() - parent->dir.size() - 1);
  }
};

namespace {

using Node = WalkOrder::Node;

bool Usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Visits node and what lies beneath it in walk order until visit returns false.
template <typename Visit>
bool InWalkOrder(Node& node, bool reverse, Visit& visit) {
  if (!visit(node)) return false;
  const std::size_t count = node.children.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (!InWalkOrder(*node.children[reverse ? count - 1 - k : k], reverse, visit)) return false;
  }
  return true;
}

}  // namespace

WalkOrder::WalkOrder() = default;
WalkOrder::~WalkOrder() = default;
WalkOrder::WalkOrder(WalkOrder&&) noexcept = default;
WalkOrder& WalkOrder::operator=(WalkOrder&&) noexcept = default;

void WalkOrder::Clear() {
  index_.clear();
  anchor_.reset();
}

void WalkOrder::Forget(Node& node) {
  for (auto& child : node.children) Forget(*child);
  index_.erase(node.dir);
}

bool WalkOrder::Asked(std::string_view dir) {
  const auto found = index_.find(dir);
  if (found == index_.end()) {
    Clear();
    anchor_ = std::make_unique<Node>();
    anchor_->dir.assign(dir);
    anchor_->state = Node::State::kAsked;
    index_.emplace(anchor_->dir, anchor_.get());
    return false;
  }
  Node* node = found->second;
  if (Node* parent = node->parent; parent != nullptr && !parent->child_asked && parent->children.size() > 1) {
    // The first request among several subdirectories shows which end the walk takes first.
    if (parent->children.front().get() == node) reverse_ = false;
    if (parent->children.back().get() == node) reverse_ = true;
  }
  // Everything before node in walk order, its ancestors aside, was passed.
  for (Node* on_path = node; on_path->parent != nullptr; on_path = on_path->parent) {
    Node& parent = *on_path->parent;
    parent.child_asked = true;
    auto& children = parent.children;
    const auto at = std::find_if(children.begin(), children.end(),
                                 [&](const auto& child) { return child.get() == on_path; });
    const auto first = reverse_ ? at + 1 : children.begin();
    const auto last = reverse_ ? children.end() : at;
    for (auto it = first; it != last; ++it) Forget(**it);
    children.erase(first, last);
  }
  node->state = Node::State::kAsked;
  return true;
}

void WalkOrder::SetChildren(Node& node, const std::vector<std::string>& names) {
  for (auto& child : node.children) Forget(*child);
  node.children.clear();
  node.known = true;
  if (names.size() > kChildrenLimit) return;
  for (const std::string& name : names) {
    if (!Usable(name)) continue;
    auto child = std::make_unique<Node>();
    child->dir.reserve(node.dir.size() + name.size() + 1);
    child->dir.append(node.dir).append(name).push_back('/');
    child->parent = &node;
    if (!index_.emplace(child->dir, child.get()).second) continue;
    node.children.push_back(std::move(child));
  }
}

void WalkOrder::Listed(std::string_view dir, const std::vector<std::string>& names) {
  const auto found = index_.find(dir);
  if (found == index_.end()) return;
  Node& node = *found->second;
  if (node.known && node.children.size() == names.size() &&
      std::equal(names.begin(), names.end(), node.children.begin(),
                 [](const std::string& name, const auto& child) { return child->Name() == name; })) {
    return;  // what was read ahead beneath it still holds
  }
  SetChildren(node, names);
}

void WalkOrder::ReadAhead(std::string_view dir, const std::vector<std::string>& names, bool complete) {
  const auto found = index_.find(dir);
  if (found == index_.end()) return;
  Node& node = *found->second;
  if (node.state == Node::State::kHandedOut) node.state = Node::State::kReadAhead;
  if (complete && !node.known) SetChildren(node, names);
}

std::optional<WalkOrder::Next> WalkOrder::TakeNext() {
  if (!anchor_) return std::nullopt;
  std::size_t seen = 0;
  Node* next = nullptr;
  auto visit = [&](Node& node) {
    if (node.state == Node::State::kAsked) return true;
    if (++seen > kAheadLimit) return false;
    if (node.state != Node::State::kAhead) return true;
    next = &node;
    return false;
  };
  InWalkOrder(*anchor_, reverse_, visit);
  if (next == nullptr) return std::nullopt;
  next->state = Node::State::kHandedOut;
  return Next{next->dir, next->parent->dir, std::string(next->Name())};
}

bool WalkOrder::NeedsOpen(std::string_view dir) const {
  const auto found = index_.find(dir);
  if (found == index_.end()) return false;
  const auto& children = found->second->children;
  return std::any_of(children.begin(), children.end(),
                     [](const auto& child) { return child->state == Node::State::kAhead; });
}

}  // namespace orvane
