// Following a job: Retry-After values, the back-off, the wait's progress
// line, and the loop of fetches driven through scripted polls on a clock
// that jumps to each deadline.
#include "jobs/follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/http_client.h"
#include "outcome/sanitize.h"
#include "platform/cancellation.h"
#include "platform/fake_clock.h"

namespace velmar::jobs {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(ParseRetryAfter, SecondsOrAnHTTPDateCappedAtAMinute) {
  // Wed, 21 Oct 2026 07:28:00 GMT
  const system_clock::time_point now{seconds(1792567680)};
  const struct {
    const char* Name;
    std::string Value;
    std::optional<seconds> Want;
  } cases[] = {
      {"seconds", "7", seconds(7)},
      {"zero", "0", seconds(0)},
      {"capped", "61", seconds(60)},
      {"longer than any integer", "99999999999999999999999999", seconds(60)},
      {"IMF-fixdate ahead", "Wed, 21 Oct 2026 07:28:30 GMT", seconds(30)},
      {"IMF-fixdate across a month end", "Sun, 01 Nov 2026 00:00:00 GMT", seconds(60)},
      {"IMF-fixdate passed", "Wed, 21 Oct 2026 07:27:00 GMT", seconds(0)},
      {"RFC 850", "Wednesday, 21-Oct-26 07:28:45 GMT", seconds(45)},
      {"asctime", "Wed Oct 21 07:28:05 2026", seconds(5)},
      {"asctime with a one-digit day", "Sun Nov  1 00:00:00 2026", seconds(60)},
      {"leap day", "Sat, 29 Feb 2028 00:00:00 GMT", seconds(60)},
      {"empty", "", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"words", "soon", std::nullopt},
      {"date in another zone", "Wed, 21 Oct 2026 07:28:30 CET", std::nullopt},
      {"hour out of range", "Wed, 21 Oct 2026 24:00:00 GMT", std::nullopt},
      {"unknown month", "Wed, 21 Okt 2026 07:28:30 GMT", std::nullopt},
      {"trailing text", "Wed, 21 Oct 2026 07:28:30 GMT x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(parseRetryAfter(c.Value, now), c.Want);
  }
}

TEST(BackoffDelay, FromTwoSecondsDoublingToFifteen) {
  std::vector<int64_t> got;
  for (int step : {0, 1, 2, 3, 4, 40}) got.push_back(backoffDelay(step).count());
  EXPECT_EQ(got, (std::vector<int64_t>{2, 4, 8, 15, 15, 15}));
}

// A poll of a wait as its event.
Progress waiting(std::string_view status, size_t evidence, int64_t elapsed,
                 std::string_view failure = "", int retry = 0) {
  Progress p;
  p.What = Progress::Kind::Waiting;
  p.Status = status;
  p.Evidences = evidence;
  p.Elapsed = seconds(elapsed);
  p.Failure = outcome::SanitizeDetail(failure);
  p.Retry = retry;
  return p;
}

TEST(WaitProgressLine, StatusOrFailureWithEvidenceAndTime) {
  EXPECT_EQ(waitProgressLine(waiting("running", 2, 14)),
            "[velmar] 等待 job 结束：running · 已有证据 2 条 · 已等 14s\n");
  EXPECT_EQ(waitProgressLine(waiting("", 0, 3, "server error (503): busy", 1)),
            "[velmar] 等待 job 结束：取 job 失败（server error (503): busy），第 1/3 次重试 · "
            "已有证据 0 条 · 已等 3s\n");
  // A rate limit with its interval is no retry.
  const outcome::CleanText limited = rateLimitedNote(seconds(4));
  EXPECT_EQ(waitProgressLine(waiting("", 1, 5, limited)),
            "[velmar] 等待 job 结束：服务端限流，Retry-After 4s · 已有证据 1 条 · 已等 5s\n");
  const outcome::CleanText unnamed = rateLimitedNote(std::nullopt);
  EXPECT_EQ(waitProgressLine(waiting("", 0, 2, unnamed, 2)),
            "[velmar] 等待 job 结束：取 job 失败（服务端限流），第 2/3 次重试 · 已有证据 0 条 · "
            "已等 2s\n");
  // The status comes from the service and is cleaned.
  EXPECT_EQ(waitProgressLine(waiting("run\nning\x1b", 0, 0)),
            "[velmar] 等待 job 结束：run ning · 已有证据 0 条 · 已等 0s\n");
  // The phase that a status line or an MCP host shows is the line's text.
  EXPECT_EQ(WaitPhase(waiting("running", 2, 14)).Str(),
            "等待 job 结束：running · 已有证据 2 条 · 已等 14s");
}

// The lines of the wait's events, in order.
class Lines : public ProgressSink {
 public:
  void Report(const Progress& p) override {
    ASSERT_EQ(p.What, Progress::Kind::Waiting);
    EXPECT_EQ(p.JobID, "j1");
    Text += waitProgressLine(p);
  }
  std::string Text;
};

// A clock on which every wait lasts exactly until its deadline, so the loop
// runs on one thread and each poll's time is known to the second.
class JumpingClock : public platform::Clock {
 public:
  TimePoint Now() const override { return now_; }
  std::chrono::system_clock::time_point WallNow() const override {
    return std::chrono::system_clock::time_point{} +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch());
  }
  bool WaitUntil(std::unique_lock<std::mutex>& /*lock*/, std::condition_variable& /*cv*/,
                 TimePoint deadline, const std::function<bool()>& stop) const override {
    if (!stop()) now_ = std::max(now_, deadline);
    return stop();
  }
  void Advance(Duration d) { now_ += d; }

 private:
  mutable TimePoint now_{};
};

// One scripted poll: a job record, or a failure (status 0: no reply at all;
// -1: the request was cancelled; -2: a reply past the client's bound).
struct Step {
  std::string Body;
  int Status = 200;
  std::optional<int> RetryAfter;
};

Step job(const std::string& status, const std::string& evidences = "[]",
         std::optional<int> retryAfter = std::nullopt) {
  return {R"({"status":")" + status + R"(","evidences":)" + evidences + "}", 200, retryAfter};
}
Step failing(int status, std::optional<int> retryAfter = std::nullopt) {
  return {"", status, retryAfter};
}

JobPoll answer(const Step& s) {
  if (s.Status == 201) {
    // A record of another job, as the fetch refuses it.
    return {platform::Error::WithDetail("job record of another job: j2",
                                        service::ForeignRecord{"j2", "running"}),
            std::nullopt};
  }
  if (s.Status == 200) {
    service::FetchedJob f;
    f.Body = platform::GrowBuffer(s.Body.size());
    (void)f.Body.Append(s.Body);
    f.Decoded = service::DecodeJobRecord(f.Body.View(), &f.Record);
    return {std::move(f), s.RetryAfter ? std::optional(seconds(*s.RetryAfter)) : std::nullopt};
  }
  if (s.Status == -1) return {platform::CanceledError(), std::nullopt};
  if (s.Status == -2) {
    return {platform::Error::Wrap("read response: ",
                                  platform::Error::WithDetail("reply larger than 1024 bytes",
                                                              client::TooLarge{1024})),
            std::nullopt};
  }
  if (s.Status == 0) {
    return {platform::Error("request failed: connection refused"), std::nullopt};
  }
  client::StatusError se{s.Status, "busy"};
  return {platform::Error::WithDetail(se.Error(), se),
          s.RetryAfter ? std::optional(seconds(*s.RetryAfter)) : std::nullopt};
}

TEST(WaitForJob, PollsUntilTheJobEndsTheLimitRunsOutOrItIsStopped) {
  const std::string ev1 = R"([{"id":1}])";
  const struct {
    const char* Name;
    std::vector<Step> Steps;
    int64_t LimitSec;
    int StopAfter;  // the stop is asked for once this many polls have been made; 0: never
    std::vector<int64_t> PollAt;
    WaitEnd End;
    std::string Last;  // the status of the last record, or the last failure's message
  } cases[] = {
      {"running twice then completed, on the back-off",
       {job("running"), job("running", ev1), job("completed", ev1)},
       0,
       0,
       {0, 2, 6},
       WaitEnd::Settled,
       "completed"},
      {"Retry-After replaces the back-off, which goes on where it was",
       {job("running", "[]", 3), job("running"), job("running", "[]", 1), job("running"),
        job("aborted")},
       0,
       0,
       {0, 3, 5, 6, 10},
       WaitEnd::Settled,
       "aborted"},
      {"Retry-After 0 still waits a second",
       {job("running", "[]", 0), job("error")},
       0,
       0,
       {0, 1},
       WaitEnd::Settled,
       "error"},
      {"a status the client does not know ends the wait",
       {job("running"), job("Queued")},
       0,
       0,
       {0, 2},
       WaitEnd::Settled,
       "Queued"},
      {"network failures and 5xx are tried again three times in a row",
       {failing(503), failing(0), failing(502, 1), failing(500)},
       0,
       0,
       {0, 2, 6, 7},
       WaitEnd::Settled,
       "server error (500): busy"},
      {"a record between failures starts the count again",
       {failing(503), failing(503), failing(503), job("running"), failing(0), job("completed")},
       0,
       0,
       {0, 2, 6, 14, 29, 44},
       WaitEnd::Settled,
       "completed"},
      {"429 and 503 with Retry-After are waited out without counting as retries",
       {failing(429, 4), failing(503, 4), failing(429, 4), failing(503, 4), failing(429, 70),
        job("completed")},
       0,
       0,
       {0, 4, 8, 12, 16, 76},
       WaitEnd::Settled,
       "completed"},
      {"429 without Retry-After is tried again three times in a row on the back-off",
       {failing(429), failing(429, 2), failing(429), failing(429), failing(429)},
       0,
       0,
       {0, 2, 4, 8, 16},
       WaitEnd::Settled,
       "server error (429): busy"},
      {"a Retry-After past the limit waits until the limit",
       {job("running"), failing(429, 30)},
       10,
       0,
       {0, 2},
       WaitEnd::TimedOut,
       "running"},
      {"404 ends at once",
       {job("running"), failing(404)},
       0,
       0,
       {0, 2},
       WaitEnd::Settled,
       "server error (404): busy"},
      {"another 4xx ends at once",
       {failing(401)},
       0,
       0,
       {0},
       WaitEnd::Settled,
       "server error (401): busy"},
      {"the limit cuts the last interval short and no poll starts past it",
       {job("running")},
       5,
       0,
       {0, 2},
       WaitEnd::TimedOut,
       "running"},
      {"a job that ends on the last poll before the limit is no time-out",
       {job("running"), job("running"), job("completed")},
       7,
       0,
       {0, 2, 6},
       WaitEnd::Settled,
       "completed"},
      {"a time-out after a failed poll answers with the latest record",
       {job("running"), job("running"), failing(503)},
       7,
       0,
       {0, 2, 6},
       WaitEnd::TimedOut,
       "running"},
      {"a time-out before any record answers with the failure",
       {failing(0)},
       3,
       0,
       {0, 2},
       WaitEnd::TimedOut,
       "request failed: connection refused"},
      {"a reply past the bound is not tried again",
       {job("running"), failing(-2)},
       0,
       0,
       {0, 2},
       WaitEnd::Settled,
       "read response: reply larger than 1024 bytes"},
      {"stopped while waiting: the latest record stays",
       {job("running"), job("running", ev1), job("completed")},
       0,
       2,
       {0, 2},
       WaitEnd::Stopped,
       "running"},
      {"a poll cut short by the stop is no failure",
       {job("running", ev1), failing(-1)},
       0,
       2,
       {0, 2},
       WaitEnd::Stopped,
       "running"},
      {"a job that ended is shown even when the stop came during its poll",
       {job("running"), job("completed")},
       0,
       2,
       {0, 2},
       WaitEnd::Settled,
       "completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    JumpingClock clock;
    std::vector<int64_t> pollAt;
    size_t next = 0;
    platform::Cancellation stop;
    FollowDeps deps;
    deps.Clock = &clock;
    deps.First = {.Deadline = platform::Deadline::In(seconds(c.LimitSec), clock), .Stop = &stop};
    deps.Then = deps.First;
    deps.Poll = [&](const platform::Deadline& d, const platform::Cancellation* cancel) {
      EXPECT_EQ(cancel, &stop) << "each request is cancelled with the follow";
      pollAt.push_back(std::chrono::duration_cast<seconds>(clock.Now().time_since_epoch()).count());
      // Each request gets the time left of the wait, and none starts after
      // the limit ran out.
      if (c.LimitSec > 0) {
        EXPECT_LT(pollAt.back(), c.LimitSec);
        EXPECT_EQ(d.Left(), seconds(c.LimitSec - pollAt.back()));
      } else {
        EXPECT_FALSE(d.Bounded());
      }
      const Step& s = c.Steps[std::min(next, c.Steps.size() - 1)];
      ++next;
      if (c.StopAfter > 0 && static_cast<int>(pollAt.size()) >= c.StopAfter) stop.Cancel();
      return answer(s);
    };
    JobWait w = FollowJob(deps);
    EXPECT_EQ(pollAt, c.PollAt);
    EXPECT_EQ(w.End, c.End);
    if (w.End == WaitEnd::Stopped) {
      ASSERT_TRUE(w.Seen.has_value());
      EXPECT_EQ(w.Seen->Record.Status, c.Last);
      continue;
    }
    auto answer = std::move(w).answer();
    EXPECT_EQ(answer ? answer->Record.Status : answer.error().Message(), c.Last);
  }
}

TEST(WaitForJob, ARecordOfAnotherJobIsNeverTakenForTheJobs) {
  // The other job "runs": its refused record must not keep the wait going,
  // and the evidence seen stays the job's own, also when a stop came during
  // its poll.
  const std::vector<Step> steps = {
      {R"({"job_id":"j1","status":"running","evidences":[{"id":1}]})", 200, std::nullopt},
      {"", 201, std::nullopt},
      {R"({"job_id":"j1","status":"completed","evidences":[]})", 200, std::nullopt}};
  for (bool stopDuringPoll : {false, true}) {
    SCOPED_TRACE(stopDuringPoll ? "stopped during its poll" : "not stopped");
    JumpingClock clock;
    size_t next = 0;
    platform::Cancellation stop;
    FollowDeps deps;
    deps.Clock = &clock;
    deps.JobID = "j1";
    deps.First = {.Stop = &stop};
    deps.Then = deps.First;
    deps.Poll = [&](const platform::Deadline&, const platform::Cancellation*) {
      if (stopDuringPoll && next == 1) stop.Cancel();
      return answer(steps[next++]);
    };
    JobWait w = FollowJob(deps);
    EXPECT_EQ(next, 2u);
    ASSERT_TRUE(w.Seen.has_value());
    EXPECT_EQ(w.Seen->Record.Evidences, R"([{"id":1}])");
    if (stopDuringPoll) {
      EXPECT_EQ(w.End, WaitEnd::Stopped);
      EXPECT_FALSE(w.Other.has_value());
      continue;
    }
    EXPECT_EQ(w.End, WaitEnd::Settled);
    auto last = std::move(w).answer();
    ASSERT_FALSE(last);
    const auto* other = last.error().As<service::ForeignRecord>();
    ASSERT_NE(other, nullptr) << "the caller refuses it by its id";
    EXPECT_EQ(other->JobID, "j2");
  }
}

TEST(WaitForJob, ReportsEachRecordAndEachFailureTriedAgain) {
  JumpingClock clock;
  std::vector<Step> steps = {job("running", R"([{"id":1},{"id":2}])"),
                             failing(502, 1),
                             failing(429, 2),
                             job("running", "[]"),
                             job("completed"),
                             failing(404)};
  size_t next = 0;
  Lines lines;
  FollowDeps deps;
  deps.Clock = &clock;
  deps.JobID = "j1";
  deps.Then = FollowBounds{};
  deps.Poll = [&](const platform::Deadline&, const platform::Cancellation*) {
    clock.Advance(seconds(1));  // each request takes a second
    return answer(steps[next++]);
  };
  deps.Progress = &lines;
  JobWait w = FollowJob(deps);
  EXPECT_EQ(w.End, WaitEnd::Settled);
  EXPECT_EQ(lines.Text,
            "[velmar] 等待 job 结束：running · 已有证据 2 条 · 已等 1s\n"
            "[velmar] 等待 job 结束：取 job 失败（server error (502): busy），第 1/3 次重试 · "
            "已有证据 2 条 · 已等 4s\n"
            "[velmar] 等待 job 结束：服务端限流，Retry-After 2s · 已有证据 2 条 · 已等 6s\n"
            "[velmar] 等待 job 结束：running · 已有证据 0 条 · 已等 9s\n"
            "[velmar] 等待 job 结束：completed · 已有证据 0 条 · 已等 14s\n");
}

TEST(WaitForJob, AStopDuringTheWaitIsSeenWithoutWaitingTheIntervalOut) {
  // On the real clock: the stop comes from another thread 50 ms into a
  // 60-second interval, and the wait ends long before the interval would.
  platform::Cancellation call;
  platform::Cancellation stop(call);
  int polls = 0;
  FollowDeps deps;
  deps.Clock = &platform::MonotonicClock();
  deps.First = {.Stop = &stop};
  deps.Then = deps.First;
  deps.Poll = [&](const platform::Deadline&, const platform::Cancellation*) {
    ++polls;
    return answer(job("running", "[]", 60));
  };
  // The call's cancellation reaches the follow's child.
  std::thread stopper([&call] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    call.Cancel();
  });
  JobWait w = FollowJob(deps);
  stopper.join();
  EXPECT_EQ(w.End, WaitEnd::Stopped);
  EXPECT_EQ(polls, 1);
}

// The check of a broken stream's job opens the follow: it shows nothing, a
// running job is polled again at once, and of its failures only a rate
// limit is waited out, and only when the job is followed at all.
TEST(FollowJob, TheCheckAfterABrokenStream) {
  const std::string ev1 = R"([{"id":1}])";
  const struct {
    const char* Name;
    std::vector<Step> Steps;
    bool Follow;
    std::vector<int64_t> PollAt;
    bool Followed;
    std::string Last;   // the status of the last record, or the last failure's message
    std::string Lines;  // the wait's lines
  } cases[] = {
      {"a running job is only checked without a follow",
       {job("running", ev1, 5)},
       false,
       {0},
       false,
       "running",
       ""},
      {"a running job is polled again at once, and shown from then on",
       {job("running", ev1, 5), job("running", ev1), job("completed", ev1)},
       true,
       {0, 0, 2},
       true,
       "completed",
       "[velmar] 等待 job 结束：running · 已有证据 1 条 · 已等 0s\n"
       "[velmar] 等待 job 结束：completed · 已有证据 1 条 · 已等 2s\n"},
      {"a job that ended needs no follow",
       {job("completed", ev1)},
       true,
       {0},
       false,
       "completed",
       ""},
      {"a rate limit on the check is waited out when following",
       {failing(429, 3), failing(503, 1), job("completed", ev1)},
       true,
       {0, 3, 4},
       false,
       "completed",
       "[velmar] 等待 job 结束：服务端限流，Retry-After 3s · 已有证据 0 条 · 已等 0s\n"
       "[velmar] 等待 job 结束：服务端限流，Retry-After 1s · 已有证据 0 条 · 已等 3s\n"
       "[velmar] 等待 job 结束：completed · 已有证据 1 条 · 已等 4s\n"},
      {"a rate limit on the check ends it without a follow",
       {failing(429, 3)},
       false,
       {0},
       false,
       "server error (429): busy",
       ""},
      {"any other failure of the check ends it",
       {failing(500)},
       true,
       {0},
       false,
       "server error (500): busy",
       ""},
      {"a record that does not decode ends it",
       {{R"({"status":"running","message":7})", 200, std::nullopt}},
       true,
       {0},
       false,
       "running",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    JumpingClock clock;
    std::vector<int64_t> pollAt;
    size_t next = 0;
    Lines lines;
    FollowDeps deps;
    deps.JobID = "j1";
    deps.Clock = &clock;
    deps.Start = FollowStart::Check;
    if (c.Follow) deps.Then = FollowBounds{};
    deps.Progress = &lines;
    deps.Poll = [&](const platform::Deadline&, const platform::Cancellation*) {
      pollAt.push_back(std::chrono::duration_cast<seconds>(clock.Now().time_since_epoch()).count());
      return answer(c.Steps[std::min(next++, c.Steps.size() - 1)]);
    };
    JobWait w = FollowJob(deps);
    EXPECT_EQ(pollAt, c.PollAt);
    EXPECT_EQ(w.End, WaitEnd::Settled);
    EXPECT_EQ(w.Followed, c.Followed);
    EXPECT_EQ(lines.Text, c.Lines);
    auto last = std::move(w).answer();
    EXPECT_EQ(last ? last->Record.Status : last.error().Message(), c.Last);
  }
}

// Every request of a call is bounded by the call's deadline, on the call's
// clock: the check after a signal by a child deadline of a few seconds, the
// follow by --wait-timeout's child deadline, and none starts once the call's
// deadline has passed, whatever Retry-After asks for.
TEST(FollowJob, NoRequestOutlivesTheCallsDeadline) {
  const struct {
    const char* Name;
    int64_t CheckSec;   // the check's own limit; 0: the call's deadline
    int64_t FollowSec;  // the follow's own limit; 0: the call's deadline
    std::vector<int64_t> PollAt;
    std::vector<int64_t> LeftAt;  // each request's time left, in seconds
  } cases[] = {
      {"the call's deadline for each request", 0, 0, {0, 1, 8, 15}, {20, 19, 12, 5}},
      {"the check after a signal: a child of a few seconds", 2, 0, {0, 1, 8, 15}, {2, 19, 12, 5}},
      {"the follow's own limit: a child of the call's", 0, 10, {0, 1, 8}, {20, 9, 2}},
      {"a follow limit past the call's", 0, 60, {0, 1, 8, 15}, {20, 19, 12, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::FakeClock clock;
    const platform::Deadline call = platform::Deadline::In(seconds(20), clock);
    std::vector<int64_t> pollAt, leftAt;
    FollowDeps deps;
    deps.JobID = "j1";
    deps.Clock = &clock;
    deps.Start = FollowStart::Check;
    deps.First = {.Deadline = call.Within(seconds(c.CheckSec))};
    deps.Then = FollowBounds{.Deadline = call.Within(seconds(c.FollowSec))};
    deps.Poll = [&](const platform::Deadline& d, const platform::Cancellation*) {
      EXPECT_EQ(d.On(), &clock);
      EXPECT_TRUE(d.Bounded());
      EXPECT_LE(d.At(), call.At()) << "no request outlives the call";
      EXPECT_FALSE(d.Passed());
      pollAt.push_back(clock.NowMillis() / 1000);
      leftAt.push_back(std::chrono::duration_cast<seconds>(d.Left()).count());
      // Each request takes a second; the service asks for six between polls.
      clock.Advance(seconds(1));
      return answer(job("running", "[]", 6));
    };
    // The fake clock moves only when the test moves it: a second at a time
    // while the follow waits.
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done.load()) {
        if (clock.AwaitWaiters(1, std::chrono::milliseconds(20))) clock.Advance(seconds(1));
      }
    });
    JobWait w = FollowJob(deps);
    done.store(true);
    mover.join();
    EXPECT_EQ(w.End, WaitEnd::TimedOut);
    EXPECT_EQ(pollAt, c.PollAt);
    EXPECT_EQ(leftAt, c.LeftAt);
    EXPECT_LE(clock.NowMillis(), 20000) << "the follow ends by the call's deadline";
  }
}

}  // namespace
}  // namespace velmar::jobs
