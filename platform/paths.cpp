// Where the running program lives, plus the small helpers the other sources share.
#include "platform/platform.h"
#include "platform/detail.h"

#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace detail {

// An unset variable and one set to an empty value both give an empty string, so callers cannot
// tell them apart.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Returns the text after the last separator: "/opt/x/prog" gives "prog", a name with no separator
// comes back whole, and a path ending in a separator gives an empty view into the same text.
std::string_view baseName(std::string_view path) {
#ifdef _WIN32
  const auto cut = path.find_last_of("/\\");
#else
  const auto cut = path.rfind('/');
#endif
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

#ifdef _WIN32
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures the UTF-16 length; a failed or zero measure yields an empty
  // string instead of a negative size.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}
#endif

}  // namespace detail

bool readableByOthers(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;  // the file's ACL is the installer's business there
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
#endif
}

std::string executablePath() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // GetModuleFileNameW returns the full buffer size when it had to cut the path, so only a
    // shorter length is a complete result.
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return detail::narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
#else
  std::string buffer(256, '\0');
  for (;;) {
    // readlink adds no terminator and fills the whole buffer when the target is too long, so a
    // length equal to the size means the loop tries again with double the room.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // readlink truncates silently
  }
#endif
}

std::string programFolder() {
  const std::string path = executablePath();
  const std::string_view name = detail::baseName(path);
  // Keeps everything up to and including the last delimiter, so "/opt/x/prog" becomes "/opt/x/";
  // an empty executable path gives an empty folder.
  return path.substr(0, path.size() - name.size());
}

char pathDelimiter() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

}  // namespace platform
