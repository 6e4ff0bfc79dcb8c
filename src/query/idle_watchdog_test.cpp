// Tests of the idle watchdog on a fake clock: it fires after the idle limit of
// silence and not before, an event starts the silence over, and stop() ends
// it without firing.
#include "query/idle_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"

namespace velmar::query {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// True once c is cancelled, within ten seconds of real time.
bool canceledSoon(const platform::Cancellation& c) {
  for (int i = 0; i < 10000 && !c.Canceled(); ++i) std::this_thread::sleep_for(milliseconds(1));
  return c.Canceled();
}

// A watchdog on a fake clock, with the stream's side of what it shares.
struct Watched {
  explicit Watched(int64_t idleSec) : Dog(Clock, LastEvent, idleSec, Err, Stream) {}
  platform::FakeClock Clock;
  std::atomic<int64_t> LastEvent{Clock.NowMillis()};
  platform::StringWriter Err;
  platform::Cancellation Stream;
  IdleWatchdog Dog;  // last: watches everything above
};

TEST(IdleWatchdog, FiresOnceSilenceReachesTheLimit) {
  struct Step {
    milliseconds Advance;
    bool Event;  // an event arrives after the advance
  };
  const struct {
    const char* Name;
    int64_t IdleSec;
    std::vector<Step> Quiet;  // steps after none of which it may fire
    milliseconds Last;        // the advance after which it must fire
    std::string Line;
  } cases[] = {
      {"silence from the start",
       5,
       {{milliseconds(4999), false}},
       milliseconds(1),
       "\n[velmar] idle timeout after 5s of no events — aborting\n"},
      {"an event starts the silence over",
       5,
       {{seconds(4), true}, {seconds(4), false}, {milliseconds(999), false}},
       milliseconds(1),
       "\n[velmar] idle timeout after 5s of no events — aborting\n"},
      {"events keep a long stream going",
       60,
       {{seconds(50), true}, {seconds(50), true}, {seconds(50), true}, {seconds(59), false}},
       seconds(1),
       "\n[velmar] idle timeout after 60s of no events — aborting\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Watched w(c.IdleSec);
    ASSERT_TRUE(w.Clock.AwaitWaiters(1));
    for (const auto& s : c.Quiet) {
      w.Clock.Advance(s.Advance);
      // Waiting again: every check up to now is made.
      ASSERT_TRUE(w.Clock.AwaitWaiters(1));
      ASSERT_FALSE(w.Stream.Canceled());
      if (s.Event) w.LastEvent.store(w.Clock.NowMillis());
    }
    EXPECT_EQ(w.Err.Text(), "");
    w.Clock.Advance(c.Last);
    ASSERT_TRUE(canceledSoon(w.Stream));
    w.Dog.stop();
    EXPECT_TRUE(w.Dog.fired());
    EXPECT_EQ(w.Err.Text(), c.Line);
  }
}

TEST(IdleWatchdog, StopEndsItWithoutFiring) {
  Watched w(5);
  ASSERT_TRUE(w.Clock.AwaitWaiters(1));
  w.Clock.Advance(seconds(4));
  ASSERT_TRUE(w.Clock.AwaitWaiters(1));
  // Returns although the next check is a second of clock time away and the
  // clock stands still.
  w.Dog.stop();
  EXPECT_TRUE(w.Clock.AwaitWaiters(0));
  EXPECT_FALSE(w.Dog.fired());
  EXPECT_FALSE(w.Stream.Canceled());
  EXPECT_EQ(w.Err.Text(), "");
}

}  // namespace
}  // namespace velmar::query
