#include "fiscal/txt/txt_tree.h"

#include <unordered_map>

namespace fiscal::txt {

namespace {

std::string_view dirOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}
std::string_view leafOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}
std::string countsText(const RecordDef& rec) {
  std::string out;
  for (int i = 0; i < rec.countCount; ++i) {
    if (rec.counts[i] > rec.fieldCount) continue;
    if (!out.empty()) out += " ou ";
    out += std::to_string(rec.counts[i]);
  }
  if (rec.repeats) out += " (ou múltiplos)";
  return out;
}

}  // namespace

TxtTree::TxtTree() {
  nodes_.emplace_back();
  root_ = &nodes_.back();
  root_->name = "NFe";
}

int TxtTree::lineOf(const std::string& id) const {
  const auto it = seen_.find(upper(id));
  return it == seen_.end() ? 0 : it->second;
}

Node* TxtTree::add(Node& parent, const std::string& name) {
  nodes_.emplace_back();
  Node* n = &nodes_.back();
  n->name = name;
  parent.children.push_back(n);
  return n;
}

Node* TxtTree::instance(std::string_view path) {
  if (path.empty()) return root_;
  const auto it = current_.find(path);
  if (it != current_.end()) return it->second;
  Node* n = add(*instance(dirOf(path)), std::string(leafOf(path)));
  current_.emplace(std::string(path), n);
  return n;
}

Node* TxtTree::open(std::string_view path) {
  Node* n = add(*instance(dirOf(path)), std::string(leafOf(path)));
  const std::string prefix = std::string(path) + "/";
  for (auto it = current_.lower_bound(prefix); it != current_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = current_.erase(it);
  current_.insert_or_assign(std::string(path), n);
  return n;
}

bool TxtTree::place(const LayoutTable& table, const RecordDef& rec, const TxtLine& line, TxtError& error) {
  auto depthOf = [&](const std::string& id) -> int {
    for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i)
      if (id == stack_[i]->id) return i;
    return -1;
  };
  const std::string parent = rec.parent;
  int depth = parent.empty() ? 0 : depthOf(parent);
  if (depth >= 0) {
    stack_.resize(static_cast<std::size_t>(depth) + 1);
  } else {
    // A record whose group-opening line was left out (BA02 without BA, Y02 without Y):
    // the intent is clear, so the group is opened for it.
    const RecordDef* p = table.find(parent);
    const int up = p && p->opensOnly() ? (std::string(p->parent).empty() ? 0 : depthOf(p->parent)) : -1;
    if (up < 0) {
      error = {line.number, line.id, {}, "registro fora do seu grupo (deve vir dentro do grupo do registro " + parent + ")"};
      return false;
    }
    stack_.resize(static_cast<std::size_t>(up) + 1);
    open(p->opens);
    stack_.push_back(p);
  }
  stack_.push_back(&rec);
  if (rec.opens && !rec.repeats) open(rec.opens);
  return true;
}

void TxtTree::fill(const RecordDef& rec, const TxtLine& line) {
  for (std::size_t i = 0; i < line.fields.size(); ++i) {
    const FieldDef& f = rec.fields[i % static_cast<std::size_t>(rec.fieldCount)];
    if (rec.repeats && i % static_cast<std::size_t>(rec.fieldCount) == 0) open(rec.opens);
    const std::string& value = line.fields[i];
    if (!f.path) {
      extras_[upper(rec.id) + "." + f.name] = value;
      continue;
    }
    if (value.empty()) continue;
    const std::string_view path = f.path;
    const std::string_view leaf = leafOf(path);
    Node* n = add(*instance(dirOf(path)), std::string(leaf[0] == '@' ? leaf.substr(1) : leaf));
    n->attribute = leaf[0] == '@';
    n->text = value;
    n->line = line.number;
    n->record = line.id;
    n->field = f.name;
  }
}

bool TxtTree::build(const LayoutTable& table, const std::vector<TxtLine>& lines, TxtError& error) {
  std::unordered_map<std::string, const RecordDef*> byId;
  for (std::size_t i = 0; i < table.size; ++i) byId.emplace(upper(table.records[i].id), &table.records[i]);
  bool started = false;
  for (const TxtLine& line : lines) {
    const auto found = byId.find(upper(line.id));
    const RecordDef* rec = found == byId.end() ? nullptr : found->second;
    if (!rec) {
      error = {line.number, line.id, {}, std::string("registro desconhecido no leiaute ") + table.version};
      return false;
    }
    const bool isA = upper(rec->id) == "A";
    if (isA) ++documents_;
    if (isA && started) continue;  // the first document only; later ones are counted
    if (documents_ > 1) continue;
    if (!started && !isA) {
      error = {line.number, line.id, {}, "registro antes do início da nota (registro A)"};
      return false;
    }
    started = true;
    const int n = static_cast<int>(line.fields.size());
    if (!rec->accepts(n) || (n > rec->fieldCount && !rec->repeats)) {
      error = {line.number, line.id, {},
               "quantidade de campos inválida: " + std::to_string(n) + " (o leiaute " + table.version + " tem " +
                   countsText(*rec) + ")"};
      return false;
    }
    if (upper(rec->id) == "H") {
      if (++items_ > kMaxItems) {
        error = {line.number, line.id, {}, "a nota tem mais de " + std::to_string(kMaxItems) + " itens"};
        return false;
      }
      itemLines_.push_back(line.number);
    }
    if (isA) {
      stack_.clear();
      stack_.push_back(rec);
      open(rec->opens);
    } else if (!place(table, *rec, line, error)) {
      return false;
    }
    seen_.emplace(upper(rec->id), line.number);
    fill(*rec, line);
  }
  if (!started) {
    error = {0, {}, {}, "o arquivo não contém nenhuma nota (registro A)"};
    return false;
  }
  return true;
}

}  // namespace fiscal::txt
