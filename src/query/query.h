// The query operation: what one query asks, its settings, the request body
// and the run of one query to its one outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/http_client.h"
#include "jobs/progress.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/interrupts.h"
#include "platform/json/json.h"
#include "platform/memory_budget.h"
#include "platform/writer.h"
#include "service/debug_trace.h"
#include "service/setup.h"
#include "service/time_limits.h"
#include "service/words.h"

namespace velmar::query {

// What one query asks, as its surface checked it: a valid ticker, time
// limits within their bounds, at most one of Asof and Range, and a Range
// of the form start..end.
struct QueryInput {
  std::string Ticker{};    // trimmed
  std::string Question{};  // unchanged
  std::string Asof{};      // empty: none
  std::string Range{};     // "start..end" as given; empty: none
  bool Strict = false;
  int64_t DialSec = service::kDefaultDialSeconds;
  int64_t IdleSec = service::kDefaultIdleSeconds;
  // Ends the stream as soon as it names its job, which then runs on at the
  // service; the query's outcome is that job.
  bool Detach = false;
  // After a broken stream whose job the recovery fetch finds running, the
  // job is polled as result --wait polls it (back-off, Retry-After, rate
  // limits) until it ends or the deadline passes; the outcome of a job that
  // ended is what the result command gives for it. Off: the one recovery
  // fetch only.
  bool Follow = false;
  // How long the follow may last, counted from its start (query --follow's
  // --wait-timeout; 0: no limit). Unset: until the deadline.
  std::optional<int64_t> FollowSec{};
};

// Per-query settings, built by the handler and read by every step.
struct QueryDeps {
  platform::Writer* Err = nullptr;  // progress and diagnostics
  QueryInput Input;
  client::Client* Client = nullptr;
  // Cancelled from outside while the query streams (an interrupt, a cancelled
  // call, a wait limit): the stream stops at once and its outcome is resolved
  // as after a broken stream. Null: only the idle watchdog stops it.
  platform::Cancellation* Stop = nullptr;
  // Told on the query thread of every step of the query (see jobs::Progress)
  // besides the stderr lines; null: the lines only.
  jobs::ProgressSink* Progress = nullptr;
  // Debug lines: the client's exchanges and the recovery decisions.
  service::DebugTrace Debug;
  // Set by the caller before it cancels Stop because it stopped waiting for
  // a job that runs on: a job that is still running then comes out as a
  // successful "still running" document instead of a broken stream. Null
  // for the command line.
  const std::atomic<bool>* StoppedWaiting = nullptr;
  // Armed from sending the request until the stream ends, so that SIGINT or
  // SIGTERM stops the stream (through Stop, which must be its Stop()) and the
  // query ends as interrupted. Null: signals keep their default behaviour.
  platform::Interrupts* Signals = nullptr;
  // The call's deadline: the fetch of the job after the stream is bounded
  // by the time it leaves. Unbounded (the command line): the client's own
  // limit.
  platform::Deadline Deadline{};
  // What the stream's evidence fragments are kept within; past it later
  // fragments are dropped and counted. Null: kFragmentBudgetBytes of its own.
  std::shared_ptr<platform::MemoryBudget> Budget;
  // Whose words the query's texts use: flags and the resume command, or the
  // tools' arguments and velmar_result.
  service::Surface Words = service::Surface::CommandLine;
  // Whether the follow is to stop, when Stop cannot tell (it is cancelled
  // by the stream's own end). Empty: Stop, or Signals once the stream is over.
  std::function<bool()> FollowStopped;
  const platform::Clock* Clock = &platform::MonotonicClock();  // the follow's clock
};

// Streams and resolves one query; deps.Input is as its surface checked it
// and deps.Client is set.
outcome::Outcome runQuery(const QueryDeps& deps);

// The two parts of a range "start..end", blanks around each dropped; none
// unless both are there and not empty.
struct TimeRange {
  std::string Start;
  std::string End;
};
std::optional<TimeRange> parseRange(const std::string& rangeStr);

// The request body: "question" unchanged, "asOf" or "range" {start, end},
// "strict" only when set.
platform::json::Value buildQueryBody(const QueryInput& in);

}  // namespace velmar::query
