/*
 * Keeps a map from each sending to its first refusal time and count: count fills it, blocked reads
 * it and expire prunes it.
 */
#include "sim/sefaz/repeated_rejections.h"

namespace sim::sefaz {

void RepeatedRejections::expire(long long now, long long window) {
  std::erase_if(refused_, [&](const auto& entry) { return now - entry.second.since >= window; });
}

bool RepeatedRejections::blocked(const std::string& sending, int limit) const {
  auto found = refused_.find(sending);
  return found != refused_.end() && found->second.times >= limit;
}

void RepeatedRejections::count(const std::string& sending, long long now) {
  // try_emplace keeps the first refusal's time. A new entry starts at 0 times and this increment
  // makes it 1.
  ++refused_.try_emplace(sending, Refused{now, 0}).first->second.times;
}

}  // namespace sim::sefaz
