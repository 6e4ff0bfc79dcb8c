// Following a job at the service, the one home of every read of a job
// record: the single fetch of `result` and of a task's read, the check of a
// broken stream's job, and the polls of `result --wait`, `query --follow`
// and the MCP tools until the job ends. Here live the interval a reply asks
// for through Retry-After, the back-off when it names none, the retries of a
// failed poll, the rate limits, the bounds of the call's deadline and
// cancellation, and the wait's progress as typed events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/http_client.h"
#include "jobs/progress.h"
#include "outcome/clean_text.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/writer.h"
#include "service/debug_trace.h"
#include "service/job.h"

namespace velmar::jobs {

// The longest interval a Retry-After value may ask for.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};
// The shortest interval between two polls, whatever a reply asks for, so
// that "Retry-After: 0" cannot turn the wait into a busy loop.
inline constexpr std::chrono::seconds kMinPollInterval{1};
// How many failed polls in a row are tried again before the failure ends the
// wait.
inline constexpr int kPollRetries = 3;

// The interval a Retry-After value asks for: delay seconds, or an HTTP date
// (IMF-fixdate, RFC 850 or asctime form, in GMT) measured from now, zero
// when it has passed; at most kMaxRetryAfter. nullopt for an empty value or
// one of neither form.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The wait before the next poll when the reply named no interval, for the
// step-th such wait counted from 0: 2 s, doubling up to 15 s.
std::chrono::seconds backoffDelay(int step);

// One fetch of the job: the record, or why there is none, and the interval
// the reply asked for.
struct JobPoll {
  platform::Result<service::FetchedJob> Got;
  std::optional<std::chrono::seconds> RetryAfter;
};

// Fetches the job once, the request bounded by deadline and cancelled by
// stop (may be null).
using PollJob =
    std::function<JobPoll(const platform::Deadline& deadline, const platform::Cancellation* stop)>;

// The fetch of every caller: service::FetchJob of ticker's job jobID on c,
// which refuses another job's record (a service::ForeignRecord error), and
// the reply's Retry-After read as of clock's wall time. c and clock must
// outlive it.
PollJob PollService(client::Client& c, std::string ticker, std::string jobID,
                    const platform::Clock& clock);

// What a wait shows of a poll answered 429 or 503: the interval the reply
// asked for ("服务端限流，Retry-After 4s"), or only that the service is
// limiting when it named none.
outcome::CleanText rateLimitedNote(std::optional<std::chrono::seconds> retryAfter);

// What a Kind::Waiting event says: "等待 job 结束：running · 已有证据 2 条 ·
// 已等 14s", or after a failed poll the failure and the retry in place of the
// status. The status is cleaned here.
outcome::CleanText WaitPhase(const Progress& p);

// The readable progress line of a Kind::Waiting event: "[velmar] " and
// WaitPhase(p) and a line feed.
std::string waitProgressLine(const Progress& p);

// Writes the line of every Kind::Waiting event to err, then hands every
// event on to next (may be null).
class WaitLines : public ProgressSink {
 public:
  WaitLines(platform::Writer& err, ProgressSink* next) : err_(err), next_(next) {}
  void Report(const Progress& p) override;

 private:
  platform::Writer& err_;
  ProgressSink* next_;
};

// What bounds a run of fetches: the call's deadline (or a child of it) and
// the call's cancellation (or a child of it).
struct FollowBounds {
  // Each request is bounded by the time it leaves; no poll starts once it
  // has passed, and no wait lasts past it. Unbounded: no limit.
  platform::Deadline Deadline{};
  // Cancels the request in flight and ends the follow; may be null.
  const platform::Cancellation* Stop = nullptr;
};

enum class FollowStart {
  // The first fetch is a poll like every other: it reports, and a failure
  // worth retrying is tried again.
  Poll,
  // The first fetch is the check of the job after a broken stream: it
  // reports nothing (the stream's lines stand for it), a job it finds
  // running is polled again at once, a record that does not decode ends the
  // follow, and of its failures only a rate limit (429 or 503) is waited
  // out.
  Check,
};

struct FollowDeps {
  PollJob Poll{};                          // see PollService
  std::string JobID{};                     // the job asked for, named in the events
  const platform::Clock* Clock = nullptr;  // the clock of the deadlines and the waits
  FollowBounds First{};                    // the first fetch's bounds
  // The bounds of the polls after the first while the job runs. nullopt:
  // the first fetch only, whatever it brings.
  std::optional<FollowBounds> Then{};
  FollowStart Start = FollowStart::Poll;
  // Told of every poll that brought a record of the job and every failed
  // poll that is tried again (Kind::Waiting); may be null.
  ProgressSink* Progress = nullptr;
  // With FollowStart::Check: what the check found, and that the follow goes on.
  service::DebugTrace Debug{};
};

enum class WaitEnd {
  Settled,   // the job is no longer running, or a fetch failed for good
  TimedOut,  // the limit ran out while the job was running or polls failed
  Stopped,   // the follow was cancelled
};

struct JobWait {
  WaitEnd End = WaitEnd::Settled;
  std::optional<service::FetchedJob> Seen;  // the latest record of the job fetched
  std::optional<platform::Error> Other;     // a refused record of another job, which ended it
  std::optional<platform::Error> Failed;    // the last fetch's error; none when it brought a record
  // FollowStart::Check: the check found the job running and the polls went
  // on after it.
  bool Followed = false;

  // What the follow answers with: the refusal of another job's record;
  // after a time-out the latest record of the job when one was fetched,
  // whatever the polls after it did; else the last fetch's failure or the
  // latest record. Only after a follow that fetched at least once and was
  // not stopped.
  platform::Result<service::FetchedJob> answer() &&;
};

// Fetches the job, and with Then polls it until it is no longer running. A
// failed poll is tried again after the same interval when it is a network
// failure, an unreadable reply, a 429 or a 5xx reply, at most kPollRetries
// times in a row; any other failure, a reply past the client's bound and a
// record of another job among them, ends the follow at once. A 429 or 503
// that names its Retry-After is the service limiting the rate, not failing:
// it is waited out and never counted among the retries. Between polls it
// waits for the interval the reply asked for (at least kMinPollInterval),
// else for the next back-off, never past the deadline. A cancellation
// during a fetch ends the follow as Stopped unless the fetch brought a
// record of the job that is no longer running.
JobWait FollowJob(const FollowDeps& deps);

}  // namespace velmar::jobs
