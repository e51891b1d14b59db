// Snapshot of the running processes with the file names of their executables.
#include "platform/platform.h"
#include "platform/detail.h"

#include <cerrno>
#include <charconv>

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

std::vector<ProcessEntry> processList() {
  std::vector<ProcessEntry> list;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    std::string name = detail::narrow(entry.szExeFile);  // a file name already, no folder
    if (!name.empty()) list.push_back({int64_t(entry.th32ProcessID), std::move(name)});
  }
  CloseHandle(snapshot);
  return list;
}

#else

namespace {

// Target of /proc/PID/exe; empty when we may not read it (another user's process) or there is
// none (kernel threads).
std::string exeLink(const std::string& folder) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink((folder + "/exe").c_str(), buffer.data(), buffer.size());
    if (length <= 0) return {};
    if (size_t(length) < buffer.size()) {
      buffer.resize(size_t(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The kernel marks an executable replaced or removed since the start this way.
  constexpr std::string_view deleted = " (deleted)";
  if (buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

// argv[0] as the process started it; /proc/PID/comm would cut the name at 15 bytes.
std::string firstArgument(const std::string& folder) {
  const int fd = ::open((folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    if (text.find('\0') != std::string::npos) break;  // the rest is the other arguments
  }
  ::close(fd);
  const auto end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

std::vector<ProcessEntry> processList() {
  std::vector<ProcessEntry> list;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return list;
  while (const dirent* item = ::readdir(proc)) {
    const std::string_view pidText = item->d_name;
    int64_t pid = 0;
    const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) continue;
    const std::string folder = "/proc/" + std::string(pidText);
    std::string path = exeLink(folder);
    if (path.empty()) path = firstArgument(folder);
    const std::string_view name = detail::baseName(path);
    if (!name.empty()) list.push_back({pid, std::string(name)});
  }
  ::closedir(proc);
  return list;
}

#endif

}  // namespace platform
