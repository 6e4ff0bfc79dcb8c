// Following a job: Retry-After and back-off intervals, the wait's progress
// line, and the loop of fetches on the caller's clock, deadline and
// cancellation.
#include "jobs/follow.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "outcome/note.h"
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

// Waits on clock until `until` or until stop is cancelled; true when
// cancelled. A cancellation from a signal handler cannot notify a condition
// variable, so the wait looks at it in short slices.
bool sleepUntil(const platform::Clock& clock, platform::Clock::TimePoint until,
                const platform::Cancellation* cancel) {
  constexpr std::chrono::milliseconds kSlice{100};
  auto stop = [cancel] { return cancel != nullptr && cancel->Canceled(); };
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

outcome::CleanText rateLimitedNote(std::optional<seconds> retryAfter) {
  if (!retryAfter) return outcome::CleanText::Own("服务端限流");
  return outcome::CleanText::Own("服务端限流，Retry-After " + std::to_string(retryAfter->count()) +
                                 "s");
}

outcome::CleanText WaitPhase(const Progress& p) {
  using outcome::CleanText;
  CleanText what;
  if (p.Failure.empty()) {
    what = outcome::SanitizeDetail(p.Status);
  } else if (p.Retry == 0) {
    what = p.Failure;
  } else {
    what = CleanText::Own("取 job 失败（") + p.Failure +
           CleanText::Own("），第 " + std::to_string(p.Retry) + "/" + std::to_string(kPollRetries) +
                          " 次重试");
  }
  return CleanText::Own("等待 job 结束：") + what +
         CleanText::Own(" · 已有证据 " + std::to_string(p.Evidences) + " 条 · 已等 " +
                        std::to_string(p.Elapsed.count()) + "s");
}

std::string waitProgressLine(const Progress& p) {
  std::string line;
  outcome::AppendNote(&line, WaitPhase(p));
  return line;
}

void WaitLines::Report(const Progress& p) {
  if (p.What == Progress::Kind::Waiting) err_.Write(waitProgressLine(p));
  if (next_ != nullptr) next_->Report(p);
}

PollJob PollService(client::Client& c, std::string ticker, std::string jobID,
                    const platform::Clock& clock) {
  return [&c, ticker = std::move(ticker), jobID = std::move(jobID), &clock](
             const platform::Deadline& deadline, const platform::Cancellation* stop) -> JobPoll {
    std::string retryAfter;
    auto got = service::FetchJob(c, ticker, jobID,
                                 {.Ctx = stop, .RetryAfter = &retryAfter, .Deadline = deadline});
    return {std::move(got), parseRetryAfter(retryAfter, clock.WallNow())};
  };
}

platform::Result<service::FetchedJob> JobWait::answer() && {
  if (Other) return *Other;
  if (End == WaitEnd::TimedOut && Seen) return std::move(*Seen);
  if (Failed) return *Failed;
  return std::move(*Seen);
}

namespace {

// One run of FollowJob: the state between its fetches.
class Follow {
 public:
  explicit Follow(const FollowDeps& deps)
      : deps_(deps), clock_(*deps.Clock), bounds_(&deps.First), start_(clock_.Now()) {}

  JobWait run() {
    for (bool first = true;; first = false) {
      const bool check = first && deps_.Start == FollowStart::Check;
      JobPoll poll = deps_.Poll(bounds_->Deadline, bounds_->Stop);
      const bool stop = stopped();
      if (check) traceCheck(poll);
      if (!poll.Got && poll.Got.error().As<service::ForeignRecord>() != nullptr) {
        // Another job's record is neither kept nor believed; a stop asked
        // for meanwhile still ends the follow as stopped, on the records of
        // the job.
        if (stop) return end(WaitEnd::Stopped);
        w_.Failed.reset();
        w_.Other = poll.Got.error();
        return end(WaitEnd::Settled);
      }
      if (poll.Got) {
        failures_ = 0;
        w_.Failed.reset();
        w_.Seen = std::move(*poll.Got);
        const bool running =
            service::ParseJobStatus(w_.Seen->Record.Status) == service::JobStatus::Running;
        if (check) {
          if (!w_.Seen->Decoded || !running || !deps_.Then) return end(WaitEnd::Settled);
          // The follow proper starts now, with a poll at once.
          if (auto ended = followFromHere()) return end(*ended);
          continue;
        }
        // Counting is a pass over the evidence: only for someone who listens.
        if (deps_.Progress != nullptr) {
          evidence_ = static_cast<size_t>(outcome::CountArray(w_.Seen->Record.Evidences));
        }
        report(w_.Seen->Record.Status, {}, false);
        if (!running || !deps_.Then) return end(WaitEnd::Settled);
      } else {
        // A request cut short by the cancellation is no failure of the service.
        if (stop) return end(WaitEnd::Stopped);
        w_.Failed = poll.Got.error();
        if (check) {
          if (!deps_.Then || !rateLimited(*w_.Failed)) return end(WaitEnd::Settled);
          start_ = clock_.Now();
          bounds_ = &*deps_.Then;
        }
        if (!deps_.Then || !worthRetrying(*w_.Failed)) return end(WaitEnd::Settled);
        if (bounds_->Deadline.Passed()) return end(WaitEnd::TimedOut);
        if (rateLimited(*w_.Failed) && poll.RetryAfter) {
          report("", rateLimitedNote(poll.RetryAfter), false);
        } else {
          if (++failures_ > kPollRetries) return end(WaitEnd::Settled);
          report("",
                 rateLimited(*w_.Failed) ? rateLimitedNote(std::nullopt)
                                         : outcome::SanitizeDetail(w_.Failed->Message()),
                 true);
        }
      }
      if (stopped()) return end(WaitEnd::Stopped);
      if (bounds_->Deadline.Passed()) return end(WaitEnd::TimedOut);
      const seconds interval = poll.RetryAfter
                                   ? std::clamp(*poll.RetryAfter, kMinPollInterval, kMaxRetryAfter)
                                   : backoffDelay(backoffStep_++);
      auto next = clock_.Now() + interval;
      if (bounds_->Deadline.Bounded()) next = std::min(next, bounds_->Deadline.At());
      if (sleepUntil(clock_, next, bounds_->Stop)) return end(WaitEnd::Stopped);
      // No poll starts once the limit has run out: it would have no time left.
      if (bounds_->Deadline.Passed()) return end(WaitEnd::TimedOut);
    }
  }

 private:
  bool stopped() const { return bounds_->Stop != nullptr && bounds_->Stop->Canceled(); }

  JobWait end(WaitEnd e) {
    w_.End = e;
    return std::move(w_);
  }

  // Moves on from the check to the polls of a job it found running; how the
  // follow ends when it cannot.
  std::optional<WaitEnd> followFromHere() {
    start_ = clock_.Now();
    bounds_ = &*deps_.Then;
    if (stopped()) return WaitEnd::Stopped;
    if (bounds_->Deadline.Passed()) return WaitEnd::TimedOut;
    deps_.Debug.Line("following job " + deps_.JobID + " until it ends");
    w_.Followed = true;
    return std::nullopt;
  }

  void traceCheck(const JobPoll& poll) const {
    if (!deps_.Debug.On()) return;
    if (poll.Got && poll.Got->Decoded) {
      deps_.Debug.Line("recovery: job " + deps_.JobID + " is " + poll.Got->Record.Status);
    } else if (const auto* other =
                   poll.Got ? nullptr : poll.Got.error().As<service::ForeignRecord>()) {
      deps_.Debug.Line("recovery: job " + deps_.JobID + " is " + other->Status);
    } else {
      deps_.Debug.Line("recovery: the job could not be fetched or decoded");
    }
  }

  // The status of a record, or the failure of a poll tried again.
  void report(std::string_view status, outcome::CleanText failure, bool counted) const {
    if (deps_.Progress == nullptr) return;
    Progress p;
    p.What = Progress::Kind::Waiting;
    p.JobID = deps_.JobID;
    p.Evidences = evidence_;
    p.Status = status;
    p.Failure = std::move(failure);
    p.Retry = counted ? failures_ : 0;
    p.Elapsed = std::chrono::duration_cast<seconds>(clock_.Now() - start_);
    deps_.Progress->Report(p);
  }

  const FollowDeps& deps_;
  const platform::Clock& clock_;
  const FollowBounds* bounds_;        // of the fetch at hand
  platform::Clock::TimePoint start_;  // of the wait, for its elapsed time
  JobWait w_;
  int failures_ = 0;
  int backoffStep_ = 0;
  size_t evidence_ = 0;  // of the latest record reported
};

}  // namespace

JobWait FollowJob(const FollowDeps& deps) { return Follow(deps).run(); }

}  // namespace velmar::jobs
