// Seams to the operating system. Everything above this folder reaches the machine
// (settings store, host look-ups, processes, libraries, program folder) only through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- per-user settings store -------------------------------------------------------
// The registry on Windows. Elsewhere an INI file whose section names are the key paths
// ("Software\\Orlentis\\Dorvane") and whose entries are the values; key paths and value
// names are matched without regard to case, as the registry does.
enum class RootKey { CurrentUser, LocalMachine };

// File that holds the root's values outside Windows. CurrentUser: $ORL_USER_SETTINGS when
// set, else $XDG_CONFIG_HOME/orlentis/registry.ini, else $HOME/.config/orlentis/registry.ini.
// LocalMachine: $ORL_MACHINE_SETTINGS when set, else /etc/orlentis/registry.ini.
std::string settingsFilePath(RootKey root);

// Reads a string value; nullopt when the key or the value does not exist or cannot be read.
std::optional<std::string> settingsRead(RootKey root, std::string_view keyPath,
                                        std::string_view valueName);
// Creates the key when needed and writes the value; false on any failure.
bool settingsWrite(RootKey root, std::string_view keyPath, std::string_view valueName,
                   std::string_view value);

// ---- single-instance guard -------------------------------------------------------------
// Holds an exclusive lock named after the program folder ("Dorvane_" + SHA-256 hex of the
// folder) for as long as the object lives. A second guard with the same name, in this or
// another process, reports acquired() == false.
class InstanceGuard {
public:
  InstanceGuard(std::string_view prefix, std::string_view folder);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  bool acquired() const { return handle_ >= 0; }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  int handle_ = -1;
};

// Name of the guard: prefix + lower-case hex SHA-256 of the folder text.
std::string instanceName(std::string_view prefix, std::string_view folder);

// ---- host and network ------------------------------------------------------------------
// Host name from the network stack; false with an error text when it cannot be read.
bool localHostName(std::string& name, std::string& error);
// First IPv4 address of a host name in dotted form; false with an error text when the
// name does not resolve to any IPv4 address.
bool firstIPv4(const std::string& host, std::string& address, std::string& error);
// Whether a connected socket has something to read right now (data, or the peer's close);
// never waits.
bool socketHasInput(int64_t socket);

// ---- processes -------------------------------------------------------------------------
struct ProcessEntry {
  int64_t pid = 0;
  std::string exeName;  // executable file name without folder
};
// Running processes with the file name of their executable. On Linux the name comes from
// the /proc/PID/exe link, or from the command line when the link cannot be read.
// Processes with neither are left out.
std::vector<ProcessEntry> processList();

// ---- dynamic libraries -----------------------------------------------------------------
class DynamicLibrary {
public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  bool load(const std::string& path);  // false with error() set
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const;  // nullptr when absent
  const std::string& error() const { return error_; }

private:
  void* handle_ = nullptr;
  std::string error_;
};

// ---- machine facts ---------------------------------------------------------------------
struct MemoryStatus {
  unsigned long long totalBytes = 0;      // physical memory
  unsigned long long availableBytes = 0;  // what programs can still have without swapping
};
// False when the figures cannot be read (out is left as it was then).
bool memoryStatus(MemoryStatus& out);

// One line naming the operating system: name, version numbers, build and edition as far as
// the system tells them ("Debian GNU/Linux 12 (bookworm) - Linux 6.1.0-18-amd64 #1 SMP ...",
// "Windows 10.0 build 19045 Professional"). Never empty.
std::string operatingSystemDescription();

// The processor's model name as the system reports it; empty when it cannot be read.
std::string processorName();

// 0 for a 32-bit operating system, 1 for a 64-bit one (whatever this program was built as).
int osArchitectureKind();

// ---- paths -----------------------------------------------------------------------------
// Whether a file that may hold secrets can be read by anyone but its owner (group or other
// permission bits on POSIX). False also when the file does not exist.
bool readableByOthers(const std::string& path);

std::string executablePath();  // full path of the running program
std::string programFolder();   // its folder, with a trailing path delimiter
char pathDelimiter();          // '\\' on Windows, '/' elsewhere

}  // namespace platform
