// Facts about the machine for error reports: memory, operating system, processor.
#include "platform/platform.h"
#include "platform/detail.h"

#ifdef _WIN32
#include <cwchar>
#else
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#endif

namespace platform {
namespace {

// Bytes up to the space character are stripped from both ends, including tabs and CR. The unsigned
// cast keeps bytes from 0x80 up, so accented text survives.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

#ifdef _WIN32

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// The true version numbers: GetVersionEx lies to programs without a manifest that names
// the running release, RtlGetVersion does not.
bool windowsVersion(OSVERSIONINFOEXW& info) {
  // The library is unloaded when this function returns, after getVersion has been called.
  DynamicLibrary ntdll;
  if (!ntdll.load("ntdll.dll")) return false;
  const auto getVersion = reinterpret_cast<RtlGetVersionFn>(ntdll.symbol("RtlGetVersion"));
  if (getVersion == nullptr) return false;
  // The structure is zeroed and its size set, since the call reads dwOSVersionInfoSize to know
  // which form it got; 0 is the success status.
  info = OSVERSIONINFOEXW{};
  info.dwOSVersionInfoSize = sizeof info;
  return getVersion(&info) == 0;
}

#else

// Value of a "KEY=value" line of /etc/os-release, without its shell quoting.
std::string osReleaseValue(std::string_view raw) {
  raw = trimmed(raw);
  // The value is unquoted only when it starts and ends with the same quote, so a lone or
  // mismatched quote is returned as it stands.
  if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front())
    return std::string(raw);
  const char quote = raw.front();
  raw = raw.substr(1, raw.size() - 2);
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Inside double quotes a backslash takes the next character literally, so "a\"b" gives a"b.
    // Single quotes keep backslashes, and a trailing lone backslash is kept.
    if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

std::string prettyName() {
  // /etc comes first and /usr/lib is the fallback; a file that cannot be opened just yields no
  // lines.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("PRETTY_NAME=", 0) == 0) return osReleaseValue(line.substr(12));
  }
  return {};
}

// Text after the colon of the first line of a /proc file that starts with `key`.
std::string procField(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const size_t colon = line.find(':');
    // Only blanks may sit between the key and the colon: "model name\t: X" matches, but "model
    // name2: X" is skipped.
    if (colon != std::string::npos && trimmed(line.substr(key.size(), colon - key.size())).empty())
      return std::string(trimmed(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

// A "1234 kB" figure of /proc/meminfo in bytes; false when absent or not a number.
bool memInfoBytes(std::string_view key, unsigned long long& bytes) {
  const std::string text = procField("/proc/meminfo", key);
  char* end = nullptr;
  // strtoull reads the leading digits and stops at the unit: "16318412 kB" gives 16318412, times
  // 1024.
  const unsigned long long kib = std::strtoull(text.c_str(), &end, 10);
  // Empty text or text without leading digits counts as absent, so no zero is reported by mistake.
  if (text.empty() || end == text.c_str()) return false;
  bytes = kib * 1024ULL;
  return true;
}

#endif

}  // namespace

#ifdef _WIN32

bool memoryStatus(MemoryStatus& out) {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx needs dwLength set to the structure size.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return false;
  out.totalBytes = status.ullTotalPhys;
  out.availableBytes = status.ullAvailPhys;
  return true;
}

std::string operatingSystemDescription() {
  OSVERSIONINFOEXW info{};
  // If the version cannot be read, only the plain word is reported.
  if (!windowsVersion(info)) return "Windows";
  std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." +
                     std::to_string(info.dwMinorVersion) + " build " +
                     std::to_string(info.dwBuildNumber);
  // szCSDVersion is a fixed array of 128 wide characters, and wcsnlen keeps the read inside it
  // even without a terminator.
  const std::string servicePack = detail::narrow(
      std::wstring_view(info.szCSDVersion, wcsnlen(info.szCSDVersion, 128)));
  if (!servicePack.empty()) text += " " + servicePack;
  // The edition is optional; a missing registry value leaves out the parentheses.
  const std::string edition = std::string(trimmed(
      settingsRead(RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                   "EditionID")
          .value_or("")));
  if (!edition.empty()) text += " (" + edition + ")";
  return text;
}

std::string processorName() {
  const auto name = settingsRead(RootKey::LocalMachine,
                                 "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                 "ProcessorNameString");
  // An absent value gives an empty name; otherwise surrounding blanks are trimmed.
  return name ? std::string(trimmed(*name)) : std::string();
}

// 1 for a 64-bit operating system, 0 for a 32-bit one, whatever this build's width.
int osArchitectureKind() {
#ifdef _WIN64
  return 1;
#else
  BOOL wow64 = FALSE;  // a 32-bit program on a 64-bit system runs under WOW64
  // If IsWow64Process fails, the system is reported as 32-bit.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? 1 : 0;
#endif
}

#else

bool memoryStatus(MemoryStatus& out) {
  // The values are read into a local copy, so `out` changes only when both figures were found.
  MemoryStatus read;
  if (!memInfoBytes("MemTotal", read.totalBytes) ||
      !memInfoBytes("MemAvailable", read.availableBytes))
    return false;
  out = read;
  return true;
}

std::string operatingSystemDescription() {
  std::string kernel;
  utsname names{};
  if (::uname(&names) == 0)
    kernel = std::string(names.sysname) + " " + names.release + " " + names.version;
  const std::string pretty = prettyName();
  // Both parts found gives "pretty - kernel", one part gives that part alone, and neither gives
  // "Linux".
  if (pretty.empty()) return kernel.empty() ? "Linux" : kernel;
  return kernel.empty() ? pretty : pretty + " - " + kernel;
}

// Takes the first "model name" line, that is the first processor listed; it is empty where cpuinfo
// has no such key.
std::string processorName() { return procField("/proc/cpuinfo", "model name"); }

int osArchitectureKind() {
  utsname names{};
  // If uname fails, the answer falls back to this build's pointer width.
  if (::uname(&names) != 0) return sizeof(void*) == 8 ? 1 : 0;
  const std::string_view machine = names.machine;
  // x86_64, aarch64, ppc64le, riscv64, mips64, sparc64, loongarch64; s390x is 64-bit too.
  return machine.find("64") != std::string_view::npos || machine == "s390x" ? 1 : 0;
}

#endif

}  // namespace platform
