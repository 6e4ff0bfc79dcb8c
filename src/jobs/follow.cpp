// The wait for a running job: Retry-After and back-off intervals, the
// progress line, and the polling loop on the caller's clock.
#include "jobs/follow.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "outcome/render.h"
#include "outcome/sanitize.h"
#include "platform/http_date.h"
#include "service/vocabulary.h"

namespace velmar::jobs {

using std::chrono::seconds;

namespace {

// Delay seconds: one or more digits, counted no further than the cap so
// that a long number cannot overflow.
std::optional<seconds> delaySeconds(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<int64_t>(n * 10 + (c - '0'), kMaxRetryAfter.count() + 1);
  }
  return seconds(n);
}

// A 429 or 503: the service asks the client to come back later.
bool rateLimited(const platform::Error& e) {
  const auto* se = e.As<client::StatusError>();
  return se != nullptr && (se->Status == 429 || se->Status == 503);
}

// A network failure, an unreadable reply, a rate limit or a 5xx status: the
// service may answer the next poll. A reply past the client's bound would
// only be downloaded again.
bool worthRetrying(const platform::Error& e) {
  if (e.As<client::TooLarge>() != nullptr) return false;
  const auto* se = e.As<client::StatusError>();
  return se == nullptr || se->Status >= 500 || se->Status == 429;
}

// Waits on clock until `until` or until stopped() holds; true when stopped.
// A stop asked for from a signal handler cannot notify a condition
// variable, so the wait looks at it in short slices.
bool sleepUntil(const platform::Clock& clock, platform::Clock::TimePoint until,
                const std::function<bool()>& stopped) {
  constexpr std::chrono::milliseconds kSlice{100};
  auto stop = [&stopped] { return stopped && stopped(); };
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    if (stop()) return true;
    const auto now = clock.Now();
    if (now >= until) return false;
    (void)clock.WaitUntil(lock, cv, std::min(until, now + kSlice), stop);
  }
}

}  // namespace

std::optional<seconds> parseRetryAfter(std::string_view value,
                                       std::chrono::system_clock::time_point now) {
  if (auto d = delaySeconds(value)) return std::min(*d, kMaxRetryAfter);
  auto at = platform::ParseHTTPDate(value);
  if (!at) return std::nullopt;
  const int64_t nowSec = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  return seconds(std::clamp<int64_t>(*at - nowSec, 0, kMaxRetryAfter.count()));
}

seconds backoffDelay(int step) {
  constexpr seconds kFirst{2}, kMost{15};
  seconds d = kFirst;
  for (int i = 0; i < step && d < kMost; ++i) d *= 2;
  return std::min(d, kMost);
}

std::string rateLimitedNote(std::optional<seconds> retryAfter) {
  if (!retryAfter) return "服务端限流";
  return "服务端限流，Retry-After " + std::to_string(retryAfter->count()) + "s";
}

std::string waitProgressLine(const WaitProgress& p) {
  std::string what;
  if (p.Failure.empty()) {
    what = outcome::SanitizeDetail(p.Status);
  } else if (p.Retry == 0) {
    what = p.Failure;
  } else {
    what = "取 job 失败（" + p.Failure + "），第 " + std::to_string(p.Retry) + "/" +
           std::to_string(kPollRetries) + " 次重试";
  }
  return "[velmar] 等待 job 结束：" + what + " · 已有证据 " + std::to_string(p.Evidence) +
         " 条 · 已等 " + std::to_string(p.Elapsed.count()) + "s\n";
}

platform::Result<service::FetchedJob> JobWait::answer() && {
  if (Other) return std::move(*Other);
  if (End == WaitEnd::TimedOut && Seen) return std::move(*Seen);
  if (Failed) return *Failed;
  return std::move(*Seen);
}

JobWait waitForJob(const JobWaitDeps& deps) {
  const platform::Clock& clock = *deps.Clock;
  const auto start = clock.Now();
  const bool limited = deps.Deadline.Bounded();
  const auto deadline = deps.Deadline.At();
  auto stopped = [&deps] { return deps.Stopped && deps.Stopped(); };
  JobWait w;
  int failures = 0;
  int backoffStep = 0;
  // The status of a record, or the failure of a poll tried again.
  auto report = [&](const std::string& status, const std::string& failure, bool counted) {
    if (!deps.OnProgress) return;
    WaitProgress p;
    p.Status = status;
    p.Failure = failure;
    p.Retry = counted ? failures : 0;
    p.Evidence = w.Seen ? outcome::CountArray(w.Seen->Record.Evidences) : 0;
    p.Elapsed = std::chrono::duration_cast<seconds>(clock.Now() - start);
    deps.OnProgress(p);
  };
  auto timedOut = [&] { return limited && clock.Now() >= deadline; };
  for (;;) {
    JobPoll poll = deps.Poll(deps.Deadline);
    const bool stop = stopped();
    if (poll.Got && !service::CheckJobRecord(poll.Got->Record, deps.JobID)) {
      // Another job's record is neither kept nor believed; a stop asked for
      // meanwhile still ends the wait as stopped, on the records of the job.
      if (stop) {
        w.End = WaitEnd::Stopped;
        return w;
      }
      w.Failed.reset();
      w.Other = std::move(*poll.Got);
      return w;
    }
    if (poll.Got) {
      failures = 0;
      w.Failed.reset();
      w.Seen = std::move(*poll.Got);
      report(w.Seen->Record.Status, "", false);
      if (service::ParseJobStatus(w.Seen->Record.Status) != service::JobStatus::Running) return w;
    } else {
      // A request cut short by the stop is no failure of the service.
      if (stop) {
        w.End = WaitEnd::Stopped;
        return w;
      }
      w.Failed = poll.Got.error();
      if (!worthRetrying(*w.Failed)) return w;
      if (timedOut()) {
        w.End = WaitEnd::TimedOut;
        return w;
      }
      if (rateLimited(*w.Failed) && poll.RetryAfter) {
        report("", rateLimitedNote(poll.RetryAfter), false);
      } else {
        if (++failures > kPollRetries) return w;
        report("",
               rateLimited(*w.Failed) ? rateLimitedNote(std::nullopt)
                                      : outcome::SanitizeDetail(w.Failed->Message()),
               true);
      }
    }
    if (stop) {
      w.End = WaitEnd::Stopped;
      return w;
    }
    if (timedOut()) {
      w.End = WaitEnd::TimedOut;
      return w;
    }
    const auto now = clock.Now();
    const seconds interval = poll.RetryAfter
                                 ? std::clamp(*poll.RetryAfter, kMinPollInterval, kMaxRetryAfter)
                                 : backoffDelay(backoffStep++);
    auto next = now + interval;
    if (limited) next = std::min(next, deadline);
    if (sleepUntil(clock, next, deps.Stopped)) {
      w.End = WaitEnd::Stopped;
      return w;
    }
    // No poll starts once the limit has run out: it would have no time left.
    if (timedOut()) {
      w.End = WaitEnd::TimedOut;
      return w;
    }
  }
}

}  // namespace velmar::jobs
