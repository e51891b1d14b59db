#include "fiscal/txt/txt_node.h"

namespace fiscal::txt {

namespace {

// The blocks a thread keeps between trees: 8192 nodes, the tree of about 130 items.
constexpr std::size_t kKeptBlocks = 64;
thread_local std::vector<std::unique_ptr<Node[]>> keptBlocks;

}  // namespace

Node* childOf(const Node& parent, std::string_view name) {
  for (Node* n : children(parent))
    if (n->name == name && !n->attribute) return n;
  return nullptr;
}

std::vector<Node*> detach(Node& parent, std::string_view name) {
  std::vector<Node*> out, kept;
  for (Node* n : children(parent)) (n->name == name && !n->attribute ? out : kept).push_back(n);
  parent.first = parent.last = nullptr;
  for (Node* n : kept) append(parent, *n);
  return out;
}

NodePool::~NodePool() {
  for (auto& block : blocks_) {
    if (keptBlocks.size() == kKeptBlocks) break;
    keptBlocks.push_back(std::move(block));
  }
}

Node* NodePool::make() {
  if (left_ == 0) {
    if (keptBlocks.empty()) {
      blocks_.push_back(std::make_unique<Node[]>(kBlock));
    } else {
      blocks_.push_back(std::move(keptBlocks.back()));
      keptBlocks.pop_back();
    }
    left_ = kBlock;
  }
  Node* n = &blocks_.back()[kBlock - left_--];
  *n = Node{};  // a kept block still holds the nodes of an earlier tree
  return n;
}

}  // namespace fiscal::txt
