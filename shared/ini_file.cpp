/*
 * Parses profile text into sections kept in file order. Each section holds its entries in order
 * plus an upper-cased name index, so lookups ignore case while writing keeps names as first
 * written. loadFromFile decodes Windows-1252 to UTF-8 before loadFromText, and saveToFile encodes
 * the rebuilt CR LF text back. setValue and section() append new sections and keys at the end.
 */
#include "shared/ini_file.h"

#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/text.h"

namespace shared {
namespace {

// Names are compared upper-cased; the ASCII path avoids decoding for the usual names.
std::string nameKey(std::string_view name) {
  std::string t = trim(name);
  for (unsigned char c : t)
    if (c >= 0x80) return upperCase(t);
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return t;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string cleanValue(std::string_view raw) {
  std::string_view v = trimBlanks(raw);
  // Quotes are removed only as a matching pair: "abc" gives abc, while "abc' stays as written. The
  // length cut is done with utf8Left on the UTF-8 value.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  if (v.size() > IniFile::kMaxValueLength) return utf8Left(v, IniFile::kMaxValueLength);
  return std::string(v);
}

}  // namespace

bool IniFile::loadFromFile(const std::string& path) {
  sections_.clear();
  sectionIndex_.clear();
  fileName_ = path;
  std::string bytes;
  if (!readFileBytes(path, bytes)) return false;
  loadFromText(cp1252ToUtf8(bytes));
  // loadFromText clears fileName_, so the path has to be set again after it.
  fileName_ = path;
  return true;
}

IniFile::Section& IniFile::section(std::string_view name) {
  const std::string key = nameKey(name);
  const auto it = sectionIndex_.find(key);
  if (it != sectionIndex_.end()) return sections_[it->second];
  // The new section's index is its position before push_back. A later header with the same name,
  // in any case, returns this section again, so the keys of both headers merge.
  sectionIndex_.emplace(key, sections_.size());
  sections_.push_back(Section{trim(name), {}, {}});
  return sections_.back();
}

void IniFile::loadFromText(std::string_view text) {
  sections_.clear();
  sectionIndex_.clear();
  fileName_.clear();
  Section* current = nullptr;
  size_t start = 0;
  // Using <= lets the last line be read when the text has no final line break. A CR LF pair yields
  // an empty piece between the two signs, which the empty check skips.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      current = &section(
          line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      continue;
    }
    // Keys before the first section header are dropped.
    if (!current) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = nameKey(line.substr(0, eq));
    if (key.empty()) continue;
    // The first of two equal keys wins.
    if (current->index.emplace(key, current->entries.size()).second)
      current->entries.emplace_back(trim(line.substr(0, eq)), cleanValue(line.substr(eq + 1)));
  }
}

std::optional<std::string> IniFile::read(std::string_view section, std::string_view key) const {
  const auto s = sectionIndex_.find(nameKey(section));
  if (s == sectionIndex_.end()) return std::nullopt;
  const Section& sec = sections_[s->second];
  const auto k = sec.index.find(nameKey(key));
  if (k == sec.index.end()) return std::nullopt;
  return sec.entries[k->second].second;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  auto v = read(section, key);
  return v ? *v : std::string(fallback);
}

bool IniFile::hasSection(std::string_view section) const {
  return sectionIndex_.count(nameKey(section)) > 0;
}

void IniFile::setValue(std::string_view sectionName, std::string_view key, std::string_view value) {
  Section& sec = section(sectionName);
  const std::string k = nameKey(key);
  const auto it = sec.index.find(k);
  if (it != sec.index.end()) {
    // An existing key keeps its place and its first spelling; only the value changes.
    sec.entries[it->second].second = std::string(value);
    return;
  }
  sec.index.emplace(k, sec.entries.size());
  sec.entries.emplace_back(trim(key), std::string(value));
}

std::string IniFile::toText() const {
  std::string out;
  for (const Section& sec : sections_) {
    // Every section after the first is preceded by a blank line, and a section with no entries
    // still writes its header.
    if (!out.empty()) out += "\r\n";
    out += "[" + sec.name + "]\r\n";
    for (const auto& [key, value] : sec.entries) out += key + "=" + value + "\r\n";
  }
  return out;
}

bool IniFile::saveToFile(const std::string& path) const {
  return writeFileBytes(path, utf8ToCp1252(toText()));
}

}  // namespace shared
