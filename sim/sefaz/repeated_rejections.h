// The documents refused lately, so that a client looping on one is answered 656 instead of
// having it evaluated again. A sending is a key with the SHA-1 of its signed NFe: the same
// document byte for byte. Once it has been refused `limit` times, it stays blocked until
// `window` seconds of the emulated clock have passed since its first refusal; the first
// sending after that is evaluated again and, when refused, starts the count anew.
#pragma once

#include <map>
#include <string>

namespace sim::sefaz {

class RepeatedRejections {
public:
  // Forgets the sendings whose window has passed.
  void expire(long long now, long long window);
  bool blocked(const std::string& sending, int limit) const;
  void count(const std::string& sending, long long now);
  void clear() { refused_.clear(); }

private:
  struct Refused {
    long long since = 0;
    int times = 0;
  };
  std::map<std::string, Refused> refused_;
};

}  // namespace sim::sefaz
