#include "shared/fiscal_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/text.h"

namespace fs = std::filesystem;

namespace shared {

std::string xmlStorageText(std::string_view text, bool toXml) {
  std::string s(text);
  if (!toXml) {
    s = replaceAll(s, "`", "¨");
    s = replaceAll(s, "'", "½");
    s = replaceAll(s, "\"", "¾");
    return s;
  }
  s = replaceAll(s, "¨", "`");
  s = replaceAll(s, "<protNFe versao=½4.00½>", "<protNFe versao=\"\"4.00\"\">");
  s = replaceAll(s, "½", "'");
  if (s.find("<infProt Id=''") != std::string::npos) {
    s = replaceAll(s, "<infProt Id=''", "<infProt Id='");
    s = replaceAll(s, "''><tpAmb>", "'><tpAmb>");
  }
  s = replaceAll(s, "¥", "\"");
  s = replaceAll(s, "¾", "\"");
  s = replaceAll(s, "ó", "\"");
  s = replaceAll(s, "¢", "'");
  s = replaceAll(s, "Â", "");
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
