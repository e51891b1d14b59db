// The records of one document laid out as the XML element tree they describe, following a
// layout table: each line opens its group (a new NFref, det, dup ...) or fills the group
// most recently opened, and each non-empty field becomes the element (or attribute) of its
// path. Every node remembers the line, record and field it came from, so that a later
// refusal can name them. The tree keeps the TXT order; the document reader looks elements
// up by name, so the XML order is the writer's business.
//
// The tree views what it was built from: names are the layout table's text and values the
// decoded file, which must outlive it.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/txt/layout_table.h"
#include "fiscal/txt/txt_error.h"
#include "fiscal/txt/txt_lines.h"
#include "fiscal/txt/txt_node.h"

namespace fiscal::txt {

inline constexpr int kMaxItems = 990;

class TxtTree {
public:
  TxtTree();
  TxtTree(const TxtTree&) = delete;
  TxtTree& operator=(const TxtTree&) = delete;

  // Lays out the lines of the first document (from its A record up to the next A). False
  // on an unknown record, a record out of its group, a wrong field count or too many items.
  bool build(const LayoutTable& table, const std::vector<TxtLine>& lines, TxtError& error);

  Node& root() { return *root_; }  // the NFe element
  // A new element at the end of parent's children.
  Node* add(Node& parent, std::string_view name);
  // A text the tree keeps for its nodes to view (a value composed from other fields).
  std::string_view keep(std::string text) { return kept_.emplace_back(std::move(text)); }
  // Fields that have no XML element of their own, by "RECORD.field" (ZD.CSRT ...).
  const std::map<std::string, std::string>& extras() const { return extras_; }
  // Where a record was first seen (0 when absent), its id compared case-insensitively.
  int lineOf(std::string_view id) const;
  // The line of the H record of the item at this index (0 when unknown).
  int itemLine(std::size_t index) const { return index < itemLines_.size() ? itemLines_[index] : 0; }
  // The number of documents (A records) in the file.
  int documents() const { return documents_; }

private:
  Node* instance(std::string_view path);
  Node* open(std::string_view path);
  bool place(const LayoutTable& table, const RecordDef& rec, const TxtLine& line, TxtError& error);
  void fill(const RecordDef& rec, const TxtLine& line);

  NodePool nodes_;
  Node* root_;
  std::map<std::string_view, Node*> current_;  // the open instance of each group path
  std::vector<const RecordDef*> stack_;         // the records whose groups are open, outermost first
  std::map<std::string, std::string> extras_;
  std::deque<std::string> kept_;  // a deque: its strings never move
  const LayoutTable* table_ = nullptr;
  std::vector<int> seen_;  // by record, in table order: the line it was first seen on, or 0
  int documents_ = 0;
  int items_ = 0;
  std::vector<int> itemLines_;
};

}  // namespace fiscal::txt
