// Look-ups of the machine and its network: settings-store strings, host name, local and
// public addresses.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shared/text.h"

namespace shared {

// Each entry is "key path;value name"; the result has one element per entry, empty where
// the value cannot be read.
TArrayOfString regReadStrings(platform::RootKey root, const TArrayOfString& entries);

// Host name and its first IPv4 address. False with an error text when the name cannot be
// read or does not resolve to an IPv4 address (the name is still filled in then).
bool ipLocal(std::string& hostName, std::string& ipAddress, std::string& errorText);
// Host name from the network stack, at most 64 bytes; empty when it cannot be read.
std::string hostName();

// The IP-echo service callers use unless an installation setting names another.
inline constexpr const char* kDefaultIpEchoService = "https://ipinfo.io";

// Public address of this machine as an IP-echo service sees it: GET <serviceBase>/json, a
// JSON object whose member "ip" holds the address. Bounded: 3 s to connect, 5 s in all, at
// most 3 redirects (HTTP and HTTPS only), an answer of at most 64 KiB. Throws
// std::runtime_error on network and parse errors.
std::string ipPublic(const std::string& serviceBase);

// Value of a string member of a JSON object text; throws std::runtime_error when the text
// is not a JSON object or the member is absent or not a string.
std::string jsonStringMember(const std::string& json, const std::string& member);

}  // namespace shared
