// The service's retry rhythm: a try every five seconds, a failed one told at most once a
// minute, and a processor that deactivated itself told at once.
#include "processor/app/service_loop.h"

#include <gtest/gtest.h>

namespace dorvane {
namespace {

using std::chrono::seconds;

TEST(ActivationPacer, TriesEveryFiveSecondsAndTellsOnceAMinute) {
  const auto t0 = ActivationPacer::Clock::time_point{} + std::chrono::hours(1);
  ActivationPacer pacer;
  struct Step {
    int at;          // seconds after t0
    bool due, told;  // expected
  };
  const Step steps[] = {
      {0, true, true},   {3, false, false}, {5, true, false},   {10, true, false},
      {55, true, false}, {60, true, true},  {64, false, false}, {65, true, false},
      {121, true, true},
  };
  for (const Step& s : steps) {
    const auto now = t0 + seconds(s.at);
    EXPECT_EQ(pacer.tryDue(now), s.due) << "at " << s.at;
    if (pacer.tryDue(now)) {
      EXPECT_EQ(pacer.startTry(now), s.told) << "at " << s.at;
    }
  }
  pacer.reset();  // it worked, then deactivated itself
  EXPECT_TRUE(pacer.tryDue(t0 + seconds(122)));
  EXPECT_TRUE(pacer.startTry(t0 + seconds(122)));
}

}  // namespace
}  // namespace dorvane
