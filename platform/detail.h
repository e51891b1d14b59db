// Small helpers shared by the platform sources; not part of the public seam.
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
#include "platform/windows_headers.h"
#endif

namespace platform::detail {

// Environment variable, with unset and empty treated alike.
std::string environment(const char* name);

// Text after the last '/' (and, on Windows, '\\').
std::string_view baseName(std::string_view path);

// Whether the sockets layer answers: Winsock answers nothing before WSAStartup, which runs
// once per process; elsewhere always true.
bool networkReady();

#ifdef _WIN32
// The Win32 wide-character API speaks UTF-16; our texts are UTF-8.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

}  // namespace platform::detail
