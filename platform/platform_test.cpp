/*
 * Exercises the platform layer on Linux against the real machine: the INI-backed settings store,
 * the single-instance guard across objects and a forked process, process listing, host look-ups,
 * dynamic loading and machine facts. The helpers make throwaway folders, swap environment
 * variables and start or kill child processes, each undoing its effect in a destructor so that a
 * failed assertion still cleans up.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;
using platform::RootKey;

namespace {

class TempFolder {
public:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable copy; the folder and
  // everything in it are removed, errors ignored, when the object dies.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "platform_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

class ScopedEnv {
public:
  // Remembers whether the variable existed, so the destructor can restore the old value or unset
  // it and later tests see the environment as it was.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps only the permission, set-id and sticky bits, so results compare directly with octal modes
// such as 0600.
unsigned permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Starts a program and returns once it has been exec'd (the pipe closes on exec).
pid_t startProgram(const std::string& path, const char* argument) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), argument, static_cast<char*>(nullptr));
    const int error = errno;
    (void)!::write(channel[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(channel[1]);
  int error = 0;
  // O_CLOEXEC makes a successful exec close the child's write end, so this read sees end of file
  // and returns 0. A failed exec writes errno instead, so n > 0 means no program runs and the
  // child is reaped.
  const ssize_t n = ::read(channel[0], &error, sizeof error);
  ::close(channel[0]);
  if (pid > 0 && n > 0) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // A failed fork also ends up here with -1, because nothing holds the write end.
  return pid;
}

void stopProgram(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Kills the child however the test ends.
struct ChildProcess {
  pid_t pid;
  ~ChildProcess() { stopProgram(pid); }
  // Clearing pid first stops the destructor from killing and reaping the same process a second
  // time.
  void stop() { stopProgram(std::exchange(pid, -1)); }
};

// nullopt means the pid is missing from the snapshot, as distinct from being listed under another
// name.
std::optional<std::string> nameOf(int64_t pid) {
  for (const auto& entry : platform::processList())
    if (entry.pid == pid) return entry.exeName;
  return std::nullopt;
}

}  // namespace

TEST(SettingsStore, RoundTripMatchesWithoutCaseAndKeepsOtherValues) {
  TempFolder temp;
  // Two missing folder levels check that the first write creates the whole chain.
  const fs::path file = temp.path() / "new" / "deeper" / "registry.ini";
  ScopedEnv env("ORL_USER_SETTINGS", file.string());
  ASSERT_EQ(platform::settingsFilePath(RootKey::CurrentUser), file.string());

  EXPECT_EQ(platform::settingsRead(RootKey::CurrentUser, "Software\\Orlentis\\Dorvane", "NumAmbiente"),
            std::nullopt);  // no file yet

  // The leading backslash here and the capitalised SOFTWARE below check that key paths match with
  // case and edge separators ignored.
  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "\\Software\\Orlentis\\Dorvane", "NumAmbiente", "2"));
  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "SOFTWARE\\Orlentis\\Vendara", "Caixa", "7"));
  // The equals sign, the semicolon and the non-ASCII text must all survive verbatim.
  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "Software\\Orlentis\\Dorvane", "Senha", "a=b;ção é"));
  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "Software\\Orlentis\\Dorvane", "Espacos", "  x  "));
  // Same value under another spelling of key and name: replaced, not added.
  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "software\\orlentis\\DORVANE", "numambiente", "3"));

  // A value with a line break cannot live on one INI line: refused, the old value stays.
  for (const char* bad : {"1\n2", "1\r", "\r\n"})
    EXPECT_FALSE(platform::settingsWrite(RootKey::CurrentUser, "Software\\Orlentis\\Dorvane", "NumAmbiente", bad))
        << bad;

  struct Case {
    const char* key;
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"Software\\Orlentis\\Dorvane", "NumAmbiente", "3"},
      {"\\SOFTWARE\\ORLENTIS\\DORVANE\\", "NUMAMBIENTE", "3"},
      {"Software\\Orlentis\\Dorvane", "senha", "a=b;ção é"},
      {"Software\\Orlentis\\Dorvane", "Espacos", "  x  "},
      {"SOFTWARE\\Orlentis\\Vendara", "Caixa", "7"},
      {"Software\\Orlentis\\Vendara", "NumAmbiente", std::nullopt},
      {"Software\\Orlentis", "NumAmbiente", std::nullopt},
  };
  // Reads use spellings other than the writes (a trailing separator, all capitals, a lower-case
  // value name), and a value written under one key must not show up under a sibling or parent key.
  for (const Case& c : cases)
    EXPECT_EQ(platform::settingsRead(RootKey::CurrentUser, c.key, c.name), c.expected)
        << c.key << " / " << c.name;

  const std::string text = readText(file);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // find equal to rfind means the text appears at most once, so the write with a different
  // spelling replaced the entry instead of adding a second one.
  EXPECT_EQ(lower.find("numambiente="), lower.rfind("numambiente=")) << text;

  // Private: it may hold passwords. The temporary file of the atomic write is gone.
  EXPECT_EQ(permissions(file), 0600u);
  EXPECT_EQ(permissions(file.parent_path()), 0700u);
  EXPECT_EQ(permissions(file.parent_path().parent_path()), 0700u);
  // Exactly one entry is left in the folder, which is the settings file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsStore, WritingKeepsHandEditedContent) {
  TempFolder temp;
  const fs::path file = temp.path() / "registry.ini";
  ScopedEnv env("ORL_USER_SETTINGS", file.string());
  // Starts from a file with a byte-order mark, CRLF endings, a comment, spaces around a name and a
  // blank line between sections.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF; notas do suporte\r\n"
                                           "[Software\\Orlentis\\Dorvane]\r\n"
                                           " NumAmbiente =2\r\n"
                                           "\r\n"
                                           "[Software\\Orlentis\\Vendara]\r\n"
                                           "Caixa=4\r\n";
  EXPECT_EQ(platform::settingsRead(RootKey::CurrentUser, "Software\\Orlentis\\Dorvane", "NumAmbiente"), "2");

  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "Software\\Orlentis\\Dorvane", "Novo", "n"));
  ASSERT_TRUE(platform::settingsWrite(RootKey::CurrentUser, "Software\\Outro", "X", ""));

  // The mark and the carriage returns are gone, while the comment and the padded line stay as
  // typed. The new value goes at the end of its own section, ahead of the blank line, and the new
  // section is appended after a separating blank line, with the empty value stored as "X=".
  EXPECT_EQ(readText(file),
            "; notas do suporte\n"
            "[Software\\Orlentis\\Dorvane]\n"
            " NumAmbiente =2\n"
            "Novo=n\n"
            "\n"
            "[Software\\Orlentis\\Vendara]\n"
            "Caixa=4\n"
            "\n"
            "[Software\\Outro]\n"
            "X=\n");
  EXPECT_EQ(platform::settingsRead(RootKey::CurrentUser, "Software\\Orlentis\\Vendara", "Caixa"), "4");
  EXPECT_EQ(platform::settingsRead(RootKey::CurrentUser, "Software\\Outro", "X"), "");
}

TEST(InstanceGuard, NameIsPrefixPlusSha256OfFolder) {
  // These are fixed expected digests, so any change to the hashing or to the exact folder text
  // breaks them.
  EXPECT_EQ(platform::instanceName("Dorvane_", "/opt/orlentis/dorvane/"),
            "Dorvane_8808ac73154e5165b3029f896befb9f5a136ad81166dd8c7aa84b275fcdf4609");
  EXPECT_EQ(platform::instanceName("Dorvane_", "C:\\Orlentis\\Dorvane\\"),
            "Dorvane_13e637fdd38d9ab201144c27b40e201b1e781276e4e70717248711e06fe57acc");
}

TEST(InstanceGuard, OneHolderPerFolderAcrossObjectsAndProcesses) {
  TempFolder runtime;
  // XDG_RUNTIME_DIR points at the throwaway folder for the length of this test.
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string folder = runtime.path().string() + "/programa/";
  const std::string other = runtime.path().string() + "/outro/";

  {
    platform::InstanceGuard first("Dorvane_", folder);
    ASSERT_TRUE(first.acquired());
    EXPECT_EQ(first.name(), platform::instanceName("Dorvane_", folder));
    // A second object in the same process must be refused, while a different folder gets its own
    // guard.
    platform::InstanceGuard second("Dorvane_", folder);
    EXPECT_FALSE(second.acquired());
    platform::InstanceGuard elsewhere("Dorvane_", other);
    EXPECT_TRUE(elsewhere.acquired());
  }
  {
    platform::InstanceGuard again("Dorvane_", folder);
    EXPECT_TRUE(again.acquired()) << "not released by the destructor";
  }

  // Another process holds it and then dies without cleaning up.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  ChildProcess child{::fork()};
  ASSERT_GE(child.pid, 0);
  // The child takes the guard, reports the outcome over the pipe and then waits forever, so it
  // holds the lock until it is killed.
  if (child.pid == 0) {
    ::close(channel[0]);
    platform::InstanceGuard held("Dorvane_", folder);
    const char acquired = held.acquired() ? '1' : '0';
    (void)!::write(channel[1], &acquired, 1);
    for (;;) ::pause();
  }
  ::close(channel[1]);
  char acquired = 0;
  // This blocks until the child has tried to acquire, so the check below cannot race ahead of it.
  ASSERT_EQ(::read(channel[0], &acquired, 1), 1);
  ::close(channel[0]);
  EXPECT_EQ(acquired, '1');
  {
    platform::InstanceGuard blocked("Dorvane_", folder);
    EXPECT_FALSE(blocked.acquired());
  }
  // SIGKILL runs no destructors, so acquiring afterwards shows the lock is released when its
  // holder dies.
  child.stop();
  platform::InstanceGuard afterCrash("Dorvane_", folder);
  EXPECT_TRUE(afterCrash.acquired());
}

TEST(Processes, ListsThisProcessAndReplacedExecutablesByFileName) {
  const std::string self = platform::executablePath();
  const std::string folder = platform::programFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), platform::pathDelimiter());
  ASSERT_TRUE(self.starts_with(folder));
  const std::string selfName = self.substr(folder.size());
  EXPECT_EQ(selfName, "platform_test");
  EXPECT_EQ(nameOf(::getpid()), selfName);

  // A program whose file was removed while it runs keeps its plain name.
  TempFolder temp;
  // A name longer than 15 bytes would come out cut short if it were taken from /proc/PID/comm.
  const fs::path copy = temp.path() / "ProbeWithALongMixedCaseName";
  fs::copy_file("/bin/sleep", copy);
  // sleep 600 keeps the child alive for the whole test, and ChildProcess kills it at the end.
  ChildProcess child{startProgram(copy.string(), "600")};
  ASSERT_GT(child.pid, 0);
  // Removing the file makes the kernel append " (deleted)" to the exe link, and the listing must
  // strip it.
  fs::remove(copy);
  EXPECT_EQ(nameOf(child.pid), "ProbeWithALongMixedCaseName");
}

TEST(Host, NamesAndAddresses) {
  std::string name, error;
  EXPECT_TRUE(platform::localHostName(name, error)) << error;
  EXPECT_FALSE(name.empty());

  std::string address;
  ASSERT_TRUE(platform::firstIPv4("localhost", address, error)) << error;
  EXPECT_EQ(address, "127.0.0.1");

  // Each failing look-up, the empty name included, must leave address untouched and name the host
  // in its error.
  for (const std::string host : {"nao-existe.invalid", ""}) {
    error.clear();
    address = "antes";
    EXPECT_FALSE(platform::firstIPv4(host, address, error)) << host;
    EXPECT_EQ(address, "antes");
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(host), std::string::npos) << error;
  }
}

TEST(DynamicLibrary, LoadsFindsAndReportsFailures) {
  platform::DynamicLibrary libc;
  ASSERT_TRUE(libc.load("libc.so.6")) << libc.error();
  using StrlenFn = size_t (*)(const char*);
  auto* length = reinterpret_cast<StrlenFn>(libc.symbol("strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("abcd"), 4u);
  EXPECT_EQ(libc.symbol("no_such_symbol_here"), nullptr);

  // A move transfers the handle and leaves the source unloaded.
  platform::DynamicLibrary moved(std::move(libc));
  EXPECT_FALSE(libc.loaded());
  EXPECT_TRUE(moved.loaded());
  EXPECT_NE(moved.symbol("strlen"), nullptr);

  platform::DynamicLibrary missing;
  EXPECT_FALSE(missing.load("/nonexistent/libnada.so"));
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error().find("libnada.so"), std::string::npos) << missing.error();
  EXPECT_FALSE(missing.load(""));
  EXPECT_FALSE(missing.error().empty());
}

TEST(MachineFacts, MemoryAgreesWithTheKernelsPageCount) {
  platform::MemoryStatus memory;
  ASSERT_TRUE(platform::memoryStatus(memory));
  EXPECT_GT(memory.availableBytes, 0u);
  EXPECT_GT(memory.totalBytes, memory.availableBytes);
  const auto pages = static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES));
  const auto pageSize = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(memory.totalBytes, pages * pageSize);
}

TEST(MachineFacts, SystemDescriptionNamesTheRunningKernel) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  const std::string description = platform::operatingSystemDescription();
  // The description must carry the running kernel's release after "Linux " and stay on one line.
  EXPECT_NE(description.find(std::string("Linux ") + names.release), std::string::npos)
      << description;
  EXPECT_EQ(description.find('\n'), std::string::npos) << description;
}

TEST(MachineFacts, ProcessorNameAndArchitecture) {
  const std::string cpu = platform::processorName();
#if defined(__x86_64__) || defined(__i386__)
  ASSERT_FALSE(cpu.empty());  // x86 kernels always name the model
#endif
  if (!cpu.empty()) {
    // Neither end may be a space or a control byte, so the name must come back trimmed.
    EXPECT_GT(static_cast<unsigned char>(cpu.front()), ' ') << cpu;
    EXPECT_GT(static_cast<unsigned char>(cpu.back()), ' ') << cpu;
  }
  // A 64-bit program runs only on a 64-bit system.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(platform::osArchitectureKind(), 1);
  }
}
