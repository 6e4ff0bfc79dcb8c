// Following a running job to its end: the interval a reply asks for through
// Retry-After, the back-off when it names none, and the loop that polls the
// job until it ends, the wait runs out, polling keeps failing or the caller
// stops it. The loop takes its poll, clock, stop check and progress sink from
// the caller, so the command line and the MCP server can both run it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/error.h"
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

// One poll of the job: the record, or why there is none, and the interval
// the reply asked for.
struct JobPoll {
  platform::Result<service::FetchedJob> Got;
  std::optional<std::chrono::seconds> RetryAfter;
};

// What the wait reports after each poll that brought a record, and after
// each failed poll that is tried again.
struct WaitProgress {
  std::string Status;    // the record's status as sent; empty after a failed poll
  int64_t Evidence = 0;  // evidence items of the latest record seen
  std::chrono::seconds Elapsed{0};
  std::string Failure;  // why the poll failed, cleaned; empty after a record
  int Retry = 0;        // which retry of kPollRetries comes next after a failure; 0: not counted
};

// What a wait shows of a poll answered 429 or 503: the interval the reply
// asked for ("服务端限流，Retry-After 4s"), or only that the service is
// limiting when it named none.
std::string rateLimitedNote(std::optional<std::chrono::seconds> retryAfter);

// The readable progress line: "[velmar] 等待 job 结束：running · 已有证据 2 条 ·
// 已等 14s\n", or after a failed poll the failure and the retry in place of
// the status.
std::string waitProgressLine(const WaitProgress& p);

struct JobWaitDeps {
  // Fetches the job once, its request bounded by deadline; runs on the
  // waiting thread.
  std::function<JobPoll(const platform::Deadline& deadline)> Poll;
  // The job asked for: a record of another job is never taken as its
  // record (see service::CheckJobRecord) and ends the wait.
  std::string JobID;
  const platform::Clock* Clock = nullptr;
  // Whether the caller asks the wait to stop; checked after every poll and
  // at least every tenth of a second of Clock while waiting. May be empty.
  std::function<bool()> Stopped;
  // Receives the progress after every poll that brought a record and every
  // failed poll that is tried again. May be empty.
  std::function<void(const WaitProgress&)> OnProgress;
  // When the wait ends, on Clock; unbounded: no limit. Each poll's request
  // is bounded by the time it leaves, and no poll starts once it has passed.
  platform::Deadline Deadline{};
};

enum class WaitEnd {
  Settled,   // the job is no longer running, or a poll failed for good
  TimedOut,  // the limit ran out while the job was running or polls failed
  Stopped,   // the caller stopped the wait
};

struct JobWait {
  WaitEnd End = WaitEnd::Settled;
  std::optional<service::FetchedJob> Seen;   // the latest record of the job fetched
  std::optional<service::FetchedJob> Other;  // a record of another job, which ended the wait
  std::optional<platform::Error> Failed;     // the last poll's error; none when it brought a record

  // What the wait answers with: the other job's record (which the caller
  // refuses by its id); after a time-out the latest record of the job when
  // one was fetched, whatever the polls after it did; else the last poll's
  // failure or the latest record. Only after a wait that polled at least
  // once and did not stop.
  platform::Result<service::FetchedJob> answer() &&;
};

// Polls the job until it is no longer running. A failed poll is tried again
// after the same interval when it is a network failure, an unreadable reply,
// a 429 or a 5xx reply, at most kPollRetries times in a row; any other
// failure, a reply past the client's bound among them, ends the wait at
// once. A 429 or 503 that names its Retry-After is the service limiting the
// rate, not failing: it is waited out and never counted among the retries. Between
// polls it waits for the interval the reply asked for (at least
// kMinPollInterval), else for the next back-off, never past the limit. A
// stop asked for during a poll ends the wait as Stopped unless the poll
// brought a record of the job that is no longer running.
JobWait waitForJob(const JobWaitDeps& deps);

}  // namespace velmar::jobs
