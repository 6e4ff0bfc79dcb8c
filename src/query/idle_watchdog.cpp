// The idle watchdog's thread: one check a second on the clock it was given,
// so that a test moves time instead of waiting for it.
#include "query/idle_watchdog.h"

#include <string>

#include "outcome/note.h"
#include "service/time_limits.h"

namespace velmar::query {

IdleWatchdog::IdleWatchdog(const platform::Clock& clock, const std::atomic<int64_t>& lastEvent,
                           int64_t idleSec, platform::Writer& err, platform::Cancellation& stream)
    : clock_(clock),
      lastEvent_(lastEvent),
      idleSec_(idleSec),
      err_(err),
      stream_(stream),
      thread_([this, start = clock.Now()] { loop(start); }) {}

IdleWatchdog::~IdleWatchdog() { stop(); }

void IdleWatchdog::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IdleWatchdog::loop(platform::Clock::TimePoint next) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Stepping from the previous wake-up, not from now, keeps the checks on
    // a one-second beat however late a wake-up comes.
    next += std::chrono::seconds(1);
    if (clock_.WaitUntil(lock, cv_, next, [this] { return stopped_; })) return;
    int64_t silent = clock_.NowMillis() - lastEvent_.load();
    if (silent >= service::SecondsToMs(idleSec_).count()) {
      // The progress line may be open: the note goes on a line of its own.
      std::string text = "\n";
      outcome::AppendNote(&text,
                          outcome::CleanText::Own("idle timeout after " + std::to_string(idleSec_) +
                                                  "s of no events — aborting"));
      err_.Write(text);
      fired_.store(true);
      stream_.Cancel();
      return;
    }
  }
}

}  // namespace velmar::query
