/*
 * Answers machine and network questions: settings-store values, the host name with its first IPv4
 * address, and the public address fetched over HTTP with libcurl. ipPublic gathers the reply
 * through collect, which caps its size, then decodes it as Windows-1252 text and passes it to
 * jsonStringMember. jsonStringMember uses JsonCursor to walk one top-level object and skip every
 * other member. Parse and HTTP failures in the public-address path surface as std::runtime_error.
 */
#include "shared/machine.h"

#include <curl/curl.h>

#include <stdexcept>

#include "shared/encoding.h"

namespace shared {
namespace {

// A small JSON reader: enough to walk one object and skip any value correctly.
class JsonCursor {
public:
  // Holds a reference to the text, so the cursor must not outlive the string it reads; i_ only
  // moves forward.
  explicit JsonCursor(const std::string& s) : s_(s) {}

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // peek and expect both skip whitespace first; peek never consumes, and expect consumes exactly
  // the sign it checked.
  bool peek(char c) {
    ws();
    return i_ < s_.size() && s_[i_] == c;
  }
  void expect(char c) {
    if (!peek(c)) fail(std::string("esperado '") + c + "'");
    ++i_;
  }
  bool atEnd() {
    ws();
    return i_ >= s_.size();
  }

  // Reads from the opening quote to the closing one and decodes escapes. Raw bytes of 0x20 and
  // above are copied as they are; control bytes fail.
  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) fail("texto não terminado");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("caractere de controle em texto");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("escape incompleto");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u') {
            i_ += 2;
            const char32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("par substituto inválido");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: fail("escape inválido");
      }
    }
  }

  // depth counts the nesting of objects and arrays; beyond 64 levels the parse fails instead of
  // recursing further.
  void skipValue(int depth = 0) {
    if (depth > 64) fail("aninhamento excessivo");
    ws();
    if (i_ >= s_.size()) fail("valor ausente");
    const char c = s_[i_];
    if (c == '"') {
      string();
    } else if (c == '{') {
      ++i_;
      if (peek('}')) {
        ++i_;
        return;
      }
      while (true) {
        string();
        expect(':');
        skipValue(depth + 1);
        if (peek(',')) {
          ++i_;
          continue;
        }
        expect('}');
        return;
      }
    } else if (c == '[') {
      ++i_;
      if (peek(']')) {
        ++i_;
        return;
      }
      while (true) {
        skipValue(depth + 1);
        if (peek(',')) {
          ++i_;
          continue;
        }
        expect(']');
        return;
      }
    } else {
      // Anything else is taken as the longest run of signs that can occur in numbers, true, false
      // and null. An empty run, as at a comma right after a colon, fails.
      const size_t start = i_;
      while (i_ < s_.size() && std::string_view("+-.0123456789eEtruefalsn").find(s_[i_]) !=
                                   std::string_view::npos)
        ++i_;
      const std::string lit = s_.substr(start, i_ - start);
      if (lit.empty()) fail("valor inválido");
    }
  }

  [[noreturn]] void fail(const std::string& what) {
    // Positions are reported counting from 1.
    throw std::runtime_error("JSON inválido: " + what + " na posição " + std::to_string(i_ + 1));
  }

private:
  char32_t hex4() {
    if (i_ + 4 > s_.size()) fail("escape \\u incompleto");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
      else fail("escape \\u inválido");
    }
    return v;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Returning 0, fewer bytes than offered, makes libcurl abort the transfer with a write error. A
// reply past 64 KiB in total therefore makes curl_easy_perform fail.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (out->size() + n > 64 * 1024) return 0;  // an echo answer is tiny; refuse anything else
  out->append(data, n);
  return n;
}

}  // namespace

TArrayOfString regReadStrings(platform::RootKey root, const TArrayOfString& entries) {
  TArrayOfString out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    const size_t semi = entry.find(';');
    // An entry without ; still gets an empty element, so the results stay aligned with the
    // entries. The split is at the first ;, so a value name may contain more.
    if (semi == std::string::npos) {
      out.emplace_back();
      continue;
    }
    out.push_back(
        platform::settingsRead(root, entry.substr(0, semi), entry.substr(semi + 1)).value_or(""));
  }
  return out;
}

bool ipLocal(std::string& hostNameOut, std::string& ipAddress, std::string& errorText) {
  // Cleared first so that a failed call leaves no stale address. The host name is stored before
  // resolving, so it is set even when resolution fails.
  ipAddress.clear();
  std::string name, error;
  if (!platform::localHostName(name, error)) {
    errorText = error;
    return false;
  }
  hostNameOut = name;
  if (!platform::firstIPv4(name, ipAddress, error)) {
    errorText = error;
    return false;
  }
  return true;
}

std::string hostName() {
  std::string name, error;
  if (!platform::localHostName(name, error)) return {};
  return name.size() > 64 ? name.substr(0, 64) : name;
}

std::string jsonStringMember(const std::string& json, const std::string& member) {
  JsonCursor c(json);
  c.expect('{');
  std::string found;
  bool have = false;
  if (!c.peek('}')) {
    while (true) {
      const std::string name = c.string();
      c.expect(':');
      // Only the first member with the wanted name counts; later duplicates are skipped like any
      // other value.
      if (name == member && !have) {
        if (!c.peek('"')) c.fail("o membro \"" + member + "\" não é um texto");
        found = c.string();
        have = true;
      } else {
        c.skipValue();
      }
      if (c.peek(',')) {
        c.expect(',');
        continue;
      }
      break;
    }
  }
  c.expect('}');
  // Only whitespace may follow the object.
  if (!c.atEnd()) c.fail("conteúdo após o objeto");
  if (!have) throw std::runtime_error("JSON sem o membro \"" + member + "\"");
  return found;
}

std::string ipPublic(const std::string& serviceBase) {
  std::string base = serviceBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/json";
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("não foi possível iniciar o cliente HTTP");
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status is read before cleanup frees the handle; it stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    throw std::runtime_error("erro ao consultar " + url + ": " +
                             (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  if (status != 200)
    throw std::runtime_error("erro ao consultar " + url + ": HTTP " + std::to_string(status));
  // The answer is ASCII; bytes above 127 are taken as Latin-1 so the text stays valid.
  return jsonStringMember(cp1252ToUtf8(body), "ip");
}

}  // namespace shared
