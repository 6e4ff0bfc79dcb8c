// The wait for a running job: Retry-After and back-off intervals, the
// progress line, and the polling loop on the caller's clock.
#include "cmd/job_wait.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "cmd/render.h"
#include "cmd/sanitize.h"
#include "cmd/service.h"

namespace velmar::cmd {

using std::chrono::seconds;

namespace {

// Reads an HTTP date from left to right; every step fails without moving on
// a mismatch.
class DateScan {
 public:
  explicit DateScan(std::string_view s) : s_(s) {}

  bool done() const { return i_ == s_.size(); }
  bool literal(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // Exactly n decimal digits.
  bool digits(size_t n, int* v) {
    if (s_.size() - i_ < n) return false;
    int x = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      x = x * 10 + (c - '0');
    }
    *v = x;
    i_ += n;
    return true;
  }
  // One or more ASCII letters (a day name).
  bool letters() {
    size_t k = i_;
    while (k < s_.size() && ((s_[k] >= 'A' && s_[k] <= 'Z') || (s_[k] >= 'a' && s_[k] <= 'z'))) {
      ++k;
    }
    if (k == i_) return false;
    i_ = k;
    return true;
  }
  // A three-letter month name; *m from 1.
  bool month(int* m) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t k = 0; k < kMonths.size(); ++k) {
      if (literal(kMonths[k])) {
        *m = static_cast<int>(k) + 1;
        return true;
      }
    }
    return false;
  }
  bool clock(int* h, int* mi, int* sec) {
    return digits(2, h) && literal(":") && digits(2, mi) && literal(":") && digits(2, sec);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct CivilTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imfFixdate(std::string_view s, CivilTime* t) {
  DateScan p(s);
  return p.letters() && p.literal(", ") && p.digits(2, &t->Day) && p.literal(" ") &&
         p.month(&t->Month) && p.literal(" ") && p.digits(4, &t->Year) && p.literal(" ") &&
         p.clock(&t->Hour, &t->Minute, &t->Second) && p.literal(" GMT") && p.done();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year before 70 is taken as
// 20xx.
bool rfc850(std::string_view s, CivilTime* t) {
  DateScan p(s);
  int yy = 0;
  if (!(p.letters() && p.literal(", ") && p.digits(2, &t->Day) && p.literal("-") &&
        p.month(&t->Month) && p.literal("-") && p.digits(2, &yy) && p.literal(" ") &&
        p.clock(&t->Hour, &t->Minute, &t->Second) && p.literal(" GMT") && p.done())) {
    return false;
  }
  t->Year = yy < 70 ? 2000 + yy : 1900 + yy;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool asctimeDate(std::string_view s, CivilTime* t) {
  DateScan p(s);
  if (!(p.letters() && p.literal(" ") && p.month(&t->Month) && p.literal(" "))) return false;
  const bool dayOk = p.literal(" ") ? p.digits(1, &t->Day) : p.digits(2, &t->Day);
  return dayOk && p.literal(" ") && p.clock(&t->Hour, &t->Minute, &t->Second) && p.literal(" ") &&
         p.digits(4, &t->Year) && p.done();
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The Unix time an HTTP date names, or nullopt when it is none.
std::optional<int64_t> httpDate(std::string_view s) {
  CivilTime t;
  if (!imfFixdate(s, &t) && !rfc850(s, &t) && !asctimeDate(s, &t)) return std::nullopt;
  if (t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 || t.Second > 60) {
    return std::nullopt;
  }
  return daysFromCivil(t.Year, t.Month, t.Day) * 86400 + int64_t{t.Hour} * 3600 +
         int64_t{t.Minute} * 60 + t.Second;
}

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

// A network failure, an unreadable reply or a 5xx status: the service may
// answer the next poll.
bool worthRetrying(const platform::Error& e) {
  const auto* se = e.As<client::StatusError>();
  return se == nullptr || se->Status >= 500;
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
  auto at = httpDate(value);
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

std::string waitProgressLine(const WaitProgress& p) {
  std::string what = p.Failure.empty()
                         ? SanitizeDetail(p.Status)
                         : "取 job 失败（" + p.Failure + "），第 " + std::to_string(p.Retry) + "/" +
                               std::to_string(kPollRetries) + " 次重试";
  return "[velmar] 等待 job 结束：" + what + " · 已有证据 " + std::to_string(p.Evidence) +
         " 条 · 已等 " + std::to_string(p.Elapsed.count()) + "s\n";
}

platform::Result<FetchedJob> JobWait::lastPoll() && {
  if (Failed) return *Failed;
  return std::move(*Seen);
}

JobWait waitForJob(const JobWaitDeps& deps) {
  const platform::Clock& clock = *deps.Clock;
  const auto start = clock.Now();
  const bool limited = deps.Limit > platform::Clock::Duration::zero();
  const auto deadline = start + deps.Limit;
  auto stopped = [&deps] { return deps.Stopped && deps.Stopped(); };
  JobWait w;
  int failures = 0;
  int backoffStep = 0;
  // The status of a record, or the failure of a poll tried again.
  auto report = [&](const std::string& status, const std::string& failure) {
    if (!deps.OnProgress) return;
    WaitProgress p;
    p.Status = status;
    p.Failure = failure;
    p.Retry = failure.empty() ? 0 : failures;
    p.Evidence = w.Seen ? countArray(w.Seen->Record.Evidences) : 0;
    p.Elapsed = std::chrono::duration_cast<seconds>(clock.Now() - start);
    deps.OnProgress(p);
  };
  for (;;) {
    JobPoll poll = deps.Poll();
    const bool stop = stopped();
    if (poll.Got) {
      failures = 0;
      w.Failed.reset();
      w.Seen = std::move(*poll.Got);
      report(w.Seen->Record.Status, "");
      if (ParseJobStatus(w.Seen->Record.Status) != JobStatus::Running) return w;
    } else {
      // A request cut short by the stop is no failure of the service.
      if (stop) {
        w.End = WaitEnd::Stopped;
        return w;
      }
      w.Failed = poll.Got.error();
      if (!worthRetrying(*w.Failed) || ++failures > kPollRetries) return w;
      report("", SanitizeDetail(w.Failed->Message()));
    }
    if (stop) {
      w.End = WaitEnd::Stopped;
      return w;
    }
    const auto now = clock.Now();
    if (limited && now >= deadline) {
      w.End = WaitEnd::TimedOut;
      return w;
    }
    const seconds interval = poll.RetryAfter ? std::max(*poll.RetryAfter, kMinPollInterval)
                                             : backoffDelay(backoffStep++);
    auto next = now + interval;
    if (limited) next = std::min(next, deadline);
    if (sleepUntil(clock, next, deps.Stopped)) {
      w.End = WaitEnd::Stopped;
      return w;
    }
  }
}

}  // namespace velmar::cmd
