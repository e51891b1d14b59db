#include "shared/fiscal_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/text.h"

namespace fs = std::filesystem;

namespace shared {

namespace {

// A damaged form an attribute value delimiter may have in old stored data, and its quote.
struct LegacyDelimiter {
  std::string_view form;
  char quote;
};
constexpr LegacyDelimiter kLegacyDelimiters[] = {
    {"¥", '"'}, {"ó", '"'}, {"¢", '\''}, {"Â\"", '"'}, {"Â'", '\''}};

// A text without these characters holds no damaged delimiter and skips the scanner.
bool mayHoldLegacyDelimiters(std::string_view text) {
  for (std::string_view c : {"¥", "ó", "¢", "Â"})
    if (text.find(c) != std::string_view::npos) return true;
  return false;
}

bool isQuote(char c) { return c == '"' || c == '\''; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The first character of an element or attribute name (any non-ASCII byte counts).
bool startsName(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

// Finds the damaged delimiters of attribute values in the markup of a text and turns each
// pair into its quote. Everything the scanner stops at is ASCII, so it steps over UTF-8
// byte by byte.
class LegacyDelimiterScanner {
public:
  explicit LegacyDelimiterScanner(std::string_view text) : s_(text), tagEnd_(text.find('>')) {}

  // The text repaired; false when nothing needed it.
  bool repair(std::string& out) {
    for (size_t i = s_.find('<'); i < s_.size(); i = s_.find('<', i)) i = markup(i);
    if (edits_.empty()) return false;
    out = applied();
    return true;
  }

private:
  struct Edit {
    size_t at;
    size_t length;
    char quote;
  };

  // At a '<': where scanning goes on after the markup it opens.
  size_t markup(size_t i) {
    const std::string_view rest = s_.substr(i);
    if (rest.starts_with("<!--")) return past(i + 4, "-->");
    if (rest.starts_with("<![CDATA[")) return past(i + 9, "]]>");
    if (rest.starts_with("<!")) return declarationEnd(i + 2);
    if (rest.starts_with("<?")) return attributes(i + 2, "?>");
    if (rest.size() > 1 && startsName(rest[1])) return attributes(i + 1, ">");
    return i + 1;  // an end tag, or a '<' that opens nothing
  }

  // Just after the next `end` from `from`; the end of the text when there is none.
  size_t past(size_t from, std::string_view end) const {
    const size_t at = s_.find(end, from);
    return at == std::string_view::npos ? s_.size() : at + end.size();
  }

  // A declaration such as DOCTYPE ends at the first '>' outside its quoted literals.
  size_t declarationEnd(size_t i) const {
    while (i < s_.size() && s_[i] != '>') i = isQuote(s_[i]) ? past(i + 1, s_.substr(i, 1)) : i + 1;
    return i;
  }

  // A start tag or processing instruction up to `end`: quoted values are passed over whole,
  // and each '=' may be followed by a damaged delimiter.
  size_t attributes(size_t i, std::string_view end) {
    while (i < s_.size() && !s_.substr(i).starts_with(end)) {
      if (isQuote(s_[i]))
        i = past(i + 1, s_.substr(i, 1));
      else if (s_[i] == '=')
        i = value(i + 1);
      else
        ++i;
    }
    return i;
  }

  // Just after an '=': a damaged delimiter closed by the same form before the tag's '>'
  // becomes a pair of quotes. Where scanning goes on.
  size_t value(size_t i) {
    while (i < s_.size() && isBlank(s_[i])) ++i;
    for (const LegacyDelimiter& d : kLegacyDelimiters) {
      if (!s_.substr(i).starts_with(d.form)) continue;
      const size_t close = s_.substr(0, nextTagEnd(i)).find(d.form, i + d.form.size());
      if (close == std::string_view::npos) return i;
      edits_.push_back({i, d.form.size(), d.quote});
      edits_.push_back({close, d.form.size(), d.quote});
      return close + d.form.size();
    }
    return i;
  }

  // The first '>' at or after i, kept so that a long tag is searched once.
  size_t nextTagEnd(size_t i) {
    if (tagEnd_ < i) tagEnd_ = s_.find('>', i);
    return tagEnd_;
  }

  std::string applied() const {
    std::string out;
    out.reserve(s_.size());
    size_t from = 0;
    for (const Edit& e : edits_) {
      out.append(s_.substr(from, e.at - from));
      out += e.quote;
      from = e.at + e.length;
    }
    out.append(s_.substr(from));
    return out;
  }

  std::string_view s_;
  size_t tagEnd_;
  std::vector<Edit> edits_;
};

}  // namespace

std::string xmlStorageText(std::string_view text, bool toXml) {
  if (!toXml) {
    std::string s = replaceAll(text, "`", "¨");
    s = replaceAll(s, "'", "½");
    return replaceAll(s, "\"", "¾");
  }
  std::string s = replaceAll(text, "¨", "`");
  s = replaceAll(s, "<protNFe versao=½4.00½>", "<protNFe versao=\"\"4.00\"\">");
  s = replaceAll(s, "½", "'");
  if (s.find("<infProt Id=''") != std::string::npos) {
    s = replaceAll(s, "<infProt Id=''", "<infProt Id='");
    s = replaceAll(s, "''><tpAmb>", "'><tpAmb>");
  }
  s = replaceAll(s, "¾", "\"");
  if (mayHoldLegacyDelimiters(s)) {
    std::string repaired;
    if (LegacyDelimiterScanner(s).repair(repaired)) s = std::move(repaired);
  }
  return s;
}

std::string removeAccents(std::string_view text) {
  static const std::unordered_map<char32_t, char32_t> kFold = {
      {U'À', U'A'}, {U'Á', U'A'}, {U'Â', U'A'}, {U'Ã', U'A'}, {U'Ç', U'C'}, {U'É', U'E'},
      {U'Ê', U'E'}, {U'Í', U'I'}, {U'Ó', U'O'}, {U'Ô', U'O'}, {U'Õ', U'O'}, {U'Ú', U'U'},
      {U'à', U'a'}, {U'á', U'a'}, {U'â', U'a'}, {U'ã', U'a'}, {U'ç', U'c'}, {U'é', U'e'},
      {U'ê', U'e'}, {U'í', U'i'}, {U'ó', U'o'}, {U'ô', U'o'}, {U'õ', U'o'}, {U'ú', U'u'}};
  std::u32string u = utf8ToU32(text);
  for (char32_t& c : u) {
    const auto it = kFold.find(c);
    if (it != kFold.end()) c = it->second;
  }
  return u32ToUtf8(u);
}

std::unique_ptr<std::stringstream> xmlTextStream(std::string_view text) {
  std::string joined;
  joined.reserve(text.size() + 16);
  for (const std::string& line : splitLines(text)) {
    joined += line;
    joined += "\r\n";
  }
  return std::make_unique<std::stringstream>(utf8ToCp1252(joined),
                                             std::ios::in | std::ios::out | std::ios::binary);
}

std::string formatPhone(std::string_view text) {
  const std::string t = trim(text);
  const size_t tl = utf8Length(t);
  const size_t n = (tl == 9 || tl == 11) ? 9 : 8;
  const std::u32string u = utf8ToU32(text);
  const size_t split = u.size() > n ? u.size() - n : 0;
  std::string number = onlyDigits(u32ToUtf8(std::u32string_view(u).substr(split)));
  number = padLeft(number, static_cast<int>(n), '0');
  std::string area;
  if (u.size() > n) {
    const std::string lead = onlyDigits(trim(u32ToUtf8(std::u32string_view(u).substr(0, split))));
    area = lead.size() > 2 ? lead.substr(lead.size() - 2) : lead;
  }
  area = padLeft(area, 2, ' ');
  const std::string areaDigits = trim(area);
  bool isNumber = !areaDigits.empty() && onlyDigits(areaDigits) == areaDigits;
  if (!isNumber || std::stoi(areaDigits) == 0) area = "  ";
  return area + number;
}

bool clearCommandFiles(const std::string& folder) {
  bool ok = true;
  for (const char* name : {kReplyWorkFile, kReplyFile}) {
    const std::string path = folder + name;
    std::error_code ec;
    if (fs::exists(path, ec)) {
      if (!fs::remove(path, ec) || ec) ok = false;
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
      ok = false;
    }
  }
  return ok;
}

bool writeCommandReply(const std::string& folder, std::string_view reply) {
  const std::string work = folder + kReplyWorkFile;
  const std::string done = folder + kReplyFile;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    try {
      {
        std::ofstream out(work, std::ios::binary | std::ios::trunc);
        if (!out) continue;
        out.write(reply.data(), static_cast<std::streamsize>(reply.size()));
        out.flush();
        if (!out) {
          out.close();
          std::error_code ec;
          fs::remove(work, ec);
          continue;
        }
      }
      std::error_code ec;
      fs::rename(work, done, ec);
      if (fs::exists(work)) {
        fs::remove(work, ec);
        continue;
      }
      if (!ec) return true;
    } catch (...) {
      std::error_code ec;
      fs::remove(work, ec);
    }
  }
  return false;
}

void nextParam(std::string& key, std::string& rest, std::string& value) {
  std::string item;
  const size_t bar = rest.find('|');
  if (bar == std::string::npos) {
    item = rest;
    rest.clear();
  } else {
    item = rest.substr(0, bar);
    rest = rest.substr(bar + 1);
  }
  key.clear();
  value.clear();
  const size_t colon = item.find(':');
  if (colon != std::string::npos) {
    key = item.substr(0, colon);
    value = trim(item.substr(colon + 1));
  }
}

}  // namespace shared
