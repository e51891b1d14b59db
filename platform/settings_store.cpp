// Per-user and per-machine settings: the registry on Windows, an INI file elsewhere.
//
// The INI file holds one section per key path and one "name=value" line per value. Values
// are kept verbatim on a single line, so a value with a line break cannot be stored.
#include "platform/platform.h"
#include "platform/detail.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The registry takes key paths without a leading delimiter; callers write both forms.
std::string_view normalizeKeyPath(std::string_view keyPath) {
  keyPath = trim(keyPath);
  while (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
  return keyPath;
}

#ifdef _WIN32

HKEY rootHandle(RootKey root) {
  return root == RootKey::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

#else

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// "[key path]" -> the normalized key path; nullopt for any other line.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return normalizeKeyPath(line.substr(1, line.size() - 2));
}

struct Entry {
  std::string_view name;
  std::string_view value;
};

// "name=value" -> its parts; comments and other lines give nullopt. The value is taken
// verbatim: leading blanks may be part of a registry value.
std::optional<Entry> entryOf(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == ';' || line[start] == '#' ||
      line[start] == '[')
    return std::nullopt;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Entry{trim(line.substr(0, equals)), line.substr(equals + 1)};
}

struct Location {
  std::ptrdiff_t entryLine = -1;    // line of the value, when present
  std::ptrdiff_t sectionLine = -1;  // header of the first section with the key path
  std::ptrdiff_t lastInSection = -1;  // last non-blank line of that section
};

// The first matching entry wins, for reading and writing alike, so a hand-edited file with a
// repeated section behaves predictably.
Location locate(const std::vector<std::string>& lines, std::string_view keyPath,
                std::string_view valueName) {
  Location where;
  bool inMatch = false;
  bool inFirstMatch = false;
  const std::string_view name = trim(valueName);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto section = sectionOf(lines[i])) {
      inMatch = equalsNoCase(*section, keyPath);
      inFirstMatch = inMatch && where.sectionLine < 0;
      if (inFirstMatch) where.sectionLine = where.lastInSection = std::ptrdiff_t(i);
      continue;
    }
    if (inFirstMatch && !trim(lines[i]).empty()) where.lastInSection = std::ptrdiff_t(i);
    if (!inMatch) continue;
    if (const auto entry = entryOf(lines[i]); entry && equalsNoCase(entry->name, name)) {
      where.entryLine = std::ptrdiff_t(i);
      return where;
    }
  }
  return where;
}

enum class LoadResult { Loaded, Missing, Failed };

LoadResult loadLines(const std::string& path, std::vector<std::string>& lines) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return LoadResult::Failed;
    }
    content.append(buffer, size_t(n));
  }
  ::close(fd);
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);  // BOM of Windows editors
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // edited on Windows
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return LoadResult::Loaded;
}

std::string folderOf(const std::string& path) {
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// mkdir -p; folders we create are private to the user, existing ones are left as they are.
bool makeFolders(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string parent = folderOf(folder);
  if (parent != folder && !makeFolders(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  return errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Replaces the file in one step: a reader sees the old or the new content, never half.
bool replaceFile(const std::string& path, const std::string& content) {
  const std::string folder = folderOf(path);
  std::string temp = folder + "/." + std::string(detail::baseName(path)) + ".XXXXXX";
  FileDescriptor fd(::mkstemp(temp.data()));  // created with mode 0600
  if (fd.get() < 0) return false;
  const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), content) &&
                       ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // make the rename itself durable
  return true;
}

std::string homeFolder() {
  std::string home = detail::environment("HOME");
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

#endif  // !_WIN32

}  // namespace

#ifdef _WIN32

std::string settingsFilePath(RootKey) { return {}; }  // the registry holds them

std::optional<std::string> settingsRead(RootKey root, std::string_view keyPath,
                                        std::string_view valueName) {
  const std::wstring key = detail::widen(normalizeKeyPath(keyPath));
  const std::wstring name = detail::widen(valueName);
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between the calls
    DWORD bytes = 0;
    if (RegGetValueW(rootHandle(root), key.c_str(), name.c_str(), flags, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(rootHandle(root), key.c_str(), name.c_str(), flags,
                                        nullptr, buffer.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    buffer.resize(wcsnlen(buffer.data(), buffer.size()));
    return detail::narrow(buffer);
  }
  return std::nullopt;
}

bool settingsWrite(RootKey root, std::string_view keyPath, std::string_view valueName,
                   std::string_view value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(rootHandle(root), detail::widen(normalizeKeyPath(keyPath)).c_str(), 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring wide = detail::widen(value);
  const LSTATUS status =
      RegSetValueExW(key, detail::widen(valueName).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(wide.c_str()),
                     DWORD((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

#else

std::string settingsFilePath(RootKey root) {
  if (root == RootKey::LocalMachine) {
    const std::string path = detail::environment("ORL_MACHINE_SETTINGS");
    return path.empty() ? "/etc/orlentis/registry.ini" : path;
  }
  if (std::string path = detail::environment("ORL_USER_SETTINGS"); !path.empty()) return path;
  // The XDG base-directory rules ignore a relative XDG_CONFIG_HOME.
  if (const std::string config = detail::environment("XDG_CONFIG_HOME"); config.starts_with('/'))
    return config + "/orlentis/registry.ini";
  const std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.config/orlentis/registry.ini";
}

std::optional<std::string> settingsRead(RootKey root, std::string_view keyPath,
                                        std::string_view valueName) {
  const std::string path = settingsFilePath(root);
  if (path.empty()) return std::nullopt;
  std::vector<std::string> lines;
  if (loadLines(path, lines) != LoadResult::Loaded) return std::nullopt;
  const Location where = locate(lines, normalizeKeyPath(keyPath), valueName);
  if (where.entryLine < 0) return std::nullopt;
  return std::string(entryOf(lines[size_t(where.entryLine)])->value);
}

bool settingsWrite(RootKey root, std::string_view keyPath, std::string_view valueName,
                   std::string_view value) {
  const std::string_view key = normalizeKeyPath(keyPath);
  const std::string_view name = trim(valueName);
  // What the file could not give back unchanged is refused instead of stored mangled.
  if (key.empty() || hasLineBreak(key) || hasLineBreak(name) || hasLineBreak(value) ||
      name.find('=') != std::string_view::npos ||
      (!name.empty() && (name.front() == ';' || name.front() == '#' || name.front() == '[')))
    return false;

  const std::string path = settingsFilePath(root);
  if (path.empty()) return false;
  const std::string folder = folderOf(path);
  if (!makeFolders(folder)) return false;

  // Serializes writers between processes: without it two read-modify-write cycles could
  // each drop the other's value.
  FileDescriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0) return false;
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return false;

  std::vector<std::string> lines;
  if (loadLines(path, lines) == LoadResult::Failed) return false;  // never clobber what we can't read

  std::string entry = std::string(name) + "=" + std::string(value);
  const Location where = locate(lines, key, name);
  if (where.entryLine >= 0) {
    lines[size_t(where.entryLine)] = std::move(entry);
  } else if (where.sectionLine >= 0) {
    lines.insert(lines.begin() + where.lastInSection + 1, std::move(entry));
  } else {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(key) + "]");
    lines.push_back(std::move(entry));
  }

  std::string content;
  for (const std::string& line : lines) content.append(line).push_back('\n');
  return replaceFile(path, content);
}

#endif

}  // namespace platform
