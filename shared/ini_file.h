// Reader of Windows profile (INI) texts as the ERP writes them: Windows-1252, CR LF, section
// and key names matched without regard to case, values with surrounding blanks and one pair
// of enclosing quotes removed, at most 2047 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shared {

class IniFile {
public:
  static constexpr size_t kMaxValueLength = 2047;

  IniFile() = default;
  // Reads a Windows-1252 file; false (and an empty reader) when it cannot be read.
  bool loadFromFile(const std::string& path);
  // Reads a text that is already UTF-8.
  void loadFromText(std::string_view text);

  // The value, or nullopt when the section or the key is absent. Of two equal keys in one
  // section the first wins.
  std::optional<std::string> read(std::string_view section, std::string_view key) const;
  // The value, or `fallback` when absent.
  std::string readString(std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const;
  bool hasSection(std::string_view section) const;

  // Sets a value (adding the section or key at its end when new) and writes the whole text
  // back as Windows-1252 with CR LF, keeping the order of what was there.
  void setValue(std::string_view section, std::string_view key, std::string_view value);
  std::string toText() const;
  bool saveToFile(const std::string& path) const;

  const std::string& fileName() const { return fileName_; }

private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // key as written, value
    std::unordered_map<std::string, size_t> index;             // upper-cased key -> entry
  };
  Section& section(std::string_view name);
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> sectionIndex_;  // upper-cased name -> section
  std::string fileName_;
};

}  // namespace shared
