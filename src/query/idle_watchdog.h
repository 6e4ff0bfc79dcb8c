// The idle watchdog of a streaming query: a thread that cancels the stream
// once no event has come for the idle limit, and says so on stderr.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/writer.h"

namespace velmar::query {

// Wakes every second of clock and cancels the stream once the last event is
// idleSec old, writing one line to err. Shares only the last-event time
// (clock.NowMillis() when the stream saw its latest event), the stream's
// cancellation and err.
class IdleWatchdog {
 public:
  IdleWatchdog(const platform::Clock& clock, const std::atomic<int64_t>& lastEvent, int64_t idleSec,
               platform::Writer& err, platform::Cancellation& stream);
  ~IdleWatchdog();
  IdleWatchdog(const IdleWatchdog&) = delete;
  IdleWatchdog& operator=(const IdleWatchdog&) = delete;

  // Stops the watchdog; it wakes at once.
  void stop();

  // Whether the watchdog cancelled the stream; read after stop().
  bool fired() const { return fired_.load(); }

 private:
  void loop(platform::Clock::TimePoint next);

  const platform::Clock& clock_;
  const std::atomic<int64_t>& lastEvent_;
  int64_t idleSec_;
  platform::Writer& err_;
  platform::Cancellation& stream_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: starts after everything above is ready
};

}  // namespace velmar::query
