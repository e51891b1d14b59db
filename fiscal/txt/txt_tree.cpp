#include "fiscal/txt/txt_tree.h"

#include <cstring>

#include "fiscal/txt/record_index.h"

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
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}
// Whether the record is the one with this one-letter id (A, H).
bool isRecord(const RecordDef& rec, char id) { return upper(rec.id[0]) == id && rec.id[1] == '\0'; }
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
  root_ = nodes_.make();
  root_->name = "NFe";
}

int TxtTree::lineOf(std::string_view id) const {
  if (!table_) return 0;
  for (std::size_t i = 0; i < table_->size; ++i)
    if (sameRecordId(table_->records[i].id, id)) return seen_[i];
  return 0;
}

Node* TxtTree::add(Node& parent, std::string_view name) {
  Node* n = nodes_.make();
  n->name = name;
  append(parent, *n);
  return n;
}

// Paths are the layout table's text, so current_ can keep views of them.
Node* TxtTree::instance(std::string_view path) {
  if (path.empty()) return root_;
  const auto it = current_.find(path);
  if (it != current_.end()) return it->second;
  Node* n = add(*instance(dirOf(path)), leafOf(path));
  current_.emplace(path, n);
  return n;
}

// A new instance of the group; the groups open inside the previous one are closed with it.
// The paths that start with `path` sort right after it, so one search finds them all.
Node* TxtTree::open(std::string_view path) {
  Node* n = add(*instance(dirOf(path)), leafOf(path));
  auto it = current_.lower_bound(path);
  if (it == current_.end() || it->first != path) it = current_.emplace_hint(it, path, n);
  it->second = n;
  for (++it; it != current_.end() && it->first.starts_with(path);) {
    if (it->first.size() > path.size() && it->first[path.size()] == '/') it = current_.erase(it);
    else ++it;
  }
  return n;
}

bool TxtTree::place(const LayoutTable& table, const RecordDef& rec, const TxtLine& line, TxtError& error) {
  auto depthOf = [&](const char* id) -> int {
    for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i)
      if (std::strcmp(id, stack_[i]->id) == 0) return i;
    return -1;
  };
  const char* parent = rec.parent;
  int depth = *parent == '\0' ? 0 : depthOf(parent);
  if (depth >= 0) {
    stack_.resize(static_cast<std::size_t>(depth) + 1);
  } else {
    // A record whose group-opening line was left out (BA02 without BA, Y02 without Y):
    // the intent is clear, so the group is opened for it.
    const RecordDef* p = table.find(parent);
    const int up = p && p->opensOnly() ? (*p->parent == '\0' ? 0 : depthOf(p->parent)) : -1;
    if (up < 0) {
      error = {line.number, std::string(line.id), {},
               "registro fora do seu grupo (deve vir dentro do grupo do registro " + std::string(parent) + ")"};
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

// The fields of a record mostly fill one group, so the group of the previous field is kept
// for the next; only opening a group (a repetition) changes which instance a path means.
void TxtTree::fill(const RecordDef& rec, const TxtLine& line) {
  const auto width = static_cast<std::size_t>(rec.fieldCount);
  std::string_view dir;
  Node* group = nullptr;
  for (std::size_t i = 0; i < line.fields.size(); ++i) {
    const FieldDef& f = rec.fields[i % width];
    if (rec.repeats && i % width == 0) {
      open(rec.opens);
      group = nullptr;
    }
    const std::string_view value = line.fields[i];
    if (!f.path) {
      extras_[upper(rec.id) + "." + f.name] = value;
      continue;
    }
    if (value.empty()) continue;
    const std::string_view path = f.path;
    if (!group || dirOf(path) != dir) {
      dir = dirOf(path);
      group = instance(dir);
    }
    const std::string_view leaf = leafOf(path);
    Node* n = add(*group, leaf[0] == '@' ? leaf.substr(1) : leaf);
    n->attribute = leaf[0] == '@';
    n->text = value;
    n->line = line.number;
    n->record = line.id;
    n->field = f.name;
  }
}

bool TxtTree::build(const LayoutTable& table, const std::vector<TxtLine>& lines, TxtError& error) {
  const RecordIndex byId(table);
  table_ = &table;
  seen_.assign(table.size, 0);
  bool started = false;
  for (const TxtLine& line : lines) {
    const RecordDef* rec = byId.find(line.id);
    if (!rec) {
      error = {line.number, std::string(line.id), {}, std::string("registro desconhecido no leiaute ") + table.version};
      return false;
    }
    const bool isA = isRecord(*rec, 'A');
    if (isA) ++documents_;
    if (isA && started) continue;  // the first document only; later ones are counted
    if (documents_ > 1) continue;
    if (!started && !isA) {
      error = {line.number, std::string(line.id), {}, "registro antes do início da nota (registro A)"};
      return false;
    }
    started = true;
    const int n = static_cast<int>(line.fields.size());
    if (!rec->accepts(n) || (n > rec->fieldCount && !rec->repeats)) {
      error = {line.number, std::string(line.id), {},
               "quantidade de campos inválida: " + std::to_string(n) + " (o leiaute " + table.version + " tem " +
                   countsText(*rec) + ")"};
      return false;
    }
    if (isRecord(*rec, 'H')) {
      if (++items_ > kMaxItems) {
        error = {line.number, std::string(line.id), {}, "a nota tem mais de " + std::to_string(kMaxItems) + " itens"};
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
    int& first = seen_[static_cast<std::size_t>(rec - table.records)];
    if (first == 0) first = line.number;
    fill(*rec, line);
  }
  if (!started) {
    error = {0, {}, {}, "o arquivo não contém nenhuma nota (registro A)"};
    return false;
  }
  return true;
}

}  // namespace fiscal::txt
