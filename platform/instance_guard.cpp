// One running copy per program folder. Windows uses a named mutex (per logon session);
// elsewhere a flock on a file in the user's runtime folder, which the kernel drops when the
// holder dies, so a crash never leaves the folder blocked.
#include "platform/platform.h"
#include "platform/detail.h"

#include <openssl/evp.h>

#include <cerrno>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

std::string instanceName(std::string_view prefix, std::string_view folder) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string name(prefix);
  if (EVP_Digest(folder.data(), folder.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return name;  // cannot happen in practice; one name for all folders is the safe side
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    name.push_back(hex[digest[i] >> 4]);
    name.push_back(hex[digest[i] & 0x0F]);
  }
  return name;
}

#ifdef _WIN32

InstanceGuard::InstanceGuard(std::string_view prefix, std::string_view folder)
    : name_(instanceName(prefix, folder)) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, detail::widen(name_).c_str());
  if (mutex == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {  // also when this process holds it
    CloseHandle(mutex);
    return;
  }
  handle_ = HandleToLong(mutex);  // kernel handles fit in 32 bits by design
}

InstanceGuard::~InstanceGuard() {
  if (handle_ < 0) return;
  HANDLE mutex = LongToHandle(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

#else

namespace {

// $XDG_RUNTIME_DIR is private to the user already. /tmp is shared, so there we use a folder of
// our own and check that nobody else owns it or can write into it.
std::string runtimeFolder() {
  struct stat info {};
  if (const std::string xdg = detail::environment("XDG_RUNTIME_DIR");
      xdg.starts_with('/') && ::stat(xdg.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return xdg;
  const std::string folder = "/tmp/orlentis-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
    return {};
  return folder;
}

}  // namespace

InstanceGuard::InstanceGuard(std::string_view prefix, std::string_view folder)
    : name_(instanceName(prefix, folder)) {
  const std::string runtime = runtimeFolder();
  if (runtime.empty()) return;
  std::string fileName = name_ + ".lock";
  for (char& c : fileName)
    if (c == '/') c = '_';
  const std::string path = runtime + "/" + fileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // flock, not fcntl: its locks belong to the open file description, so a second guard in
  // this same process conflicts too. The file is never unlinked: removing it would let a
  // newcomer lock a fresh file while the holder still has the old one.
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

InstanceGuard::~InstanceGuard() {
  if (handle_ >= 0) ::close(handle_);  // closing the last descriptor drops the lock
}

#endif

}  // namespace platform
