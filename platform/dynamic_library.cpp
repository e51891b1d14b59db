// Libraries loaded by file name at run time (the SAT unit's vendor library, for one).
#include "platform/platform.h"
#include "platform/detail.h"

#include <utility>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
// Reads GetLastError first, before any other call can overwrite it. If the system has no text for
// the code, the message is "erro <code>".
std::string lastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? detail::narrow(std::wstring_view(text, length))
                               : "erro " + std::to_string(code);
  // FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER allocates the text, which must be freed
  // with LocalFree.
  if (text) LocalFree(text);
  // System messages end with CR/LF, which would break the one-line error text.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  return message;
}
#endif

}  // namespace

DynamicLibrary::~DynamicLibrary() { unload(); }

// The source is left with a null handle, so its destructor does not unload the library now owned
// here.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this guard, a self-move would unload the library and then copy back the already nulled
  // handle.
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

// Any library held before is released first, so one object holds at most one library. On failure
// it returns false and error_ explains why.
bool DynamicLibrary::load(const std::string& path) {
  unload();
  error_.clear();
  if (path.empty()) {  // dlopen would hand back the program itself
    error_ = "Nome de biblioteca vazio";
    return false;
  }
#ifdef _WIN32
  handle_ = LoadLibraryW(detail::widen(path).c_str());
  if (handle_ == nullptr) error_ = path + ": " + lastErrorText();
#else
  ::dlerror();  // forget any earlier failure
  // RTLD_NOW resolves every symbol at load, so unresolved references fail here and not at the
  // first call. RTLD_LOCAL keeps the library's symbols out of later lookups.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = ::dlerror();
    error_ = text ? text : path + ": não foi possível carregar a biblioteca";
  }
#endif
  return handle_ != nullptr;
}

void DynamicLibrary::unload() {
  if (handle_ == nullptr) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  ::dlclose(handle_);
#endif
  handle_ = nullptr;
}

// Null when nothing is loaded, when the name is null or when the symbol is absent; the caller
// casts it to the real function type.
void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return ::dlsym(handle_, name);
#endif
}

}  // namespace platform
