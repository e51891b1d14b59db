// The element of the tree a TXT document is laid out as (see txt_tree.h), its children and
// the pool the nodes of one tree come from.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace fiscal::txt {

// An element (or attribute) of the document. Names view the layout table's text (or a
// literal), values the decoded file.
struct Node {
  std::string_view name;
  std::string_view text;
  bool attribute = false;
  bool used = false;
  int line = 0;
  std::string_view record;      // the record id as written
  const char* field = nullptr;  // the field's name in the layout
  Node* first = nullptr;        // the children, in order, linked by `next`
  Node* last = nullptr;
  Node* next = nullptr;
};

// Puts child at the end of parent's children.
inline void append(Node& parent, Node& child) {
  child.next = nullptr;
  (parent.last ? parent.last->next : parent.first) = &child;
  parent.last = &child;
}

// The children of a node, in order, for a range-for.
class Children {
public:
  struct iterator {
    Node* node;
    Node* operator*() const { return node; }
    iterator& operator++() {
      node = node->next;
      return *this;
    }
    bool operator!=(const iterator& other) const { return node != other.node; }
  };
  explicit Children(const Node& parent) : first_(parent.first) {}
  iterator begin() const { return {first_}; }
  iterator end() const { return {nullptr}; }

private:
  Node* first_;
};
inline Children children(const Node& parent) { return Children(parent); }

// The first element child with this name; nullptr when there is none.
Node* childOf(const Node& parent, std::string_view name);
// Takes the element children with this name out of parent, in order.
std::vector<Node*> detach(Node& parent, std::string_view name);

// Where the nodes live: blocks that never move, so the tree holds plain pointers. A thread
// keeps the blocks of its last tree (at most about 700 KiB) for the next one, so that reading
// one document after another does not give the memory back to the system and fault it in
// again for each document.
class NodePool {
public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool();

  Node* make();

private:
  static constexpr std::size_t kBlock = 128;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::size_t left_ = 0;  // nodes not handed out yet in the last block
};

}  // namespace fiscal::txt
