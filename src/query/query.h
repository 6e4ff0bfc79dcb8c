// The query operation: what one query asks, its settings, the request body
// and the run of one query to its one outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/http_client.h"
#include "jobs/progress.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/env.h"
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
  // The call's one cancellation: cancelled, it stops all that the query
  // does, the check of the job after the stream among it. Null: one of the
  // query's own.
  platform::Cancellation* Stop = nullptr;
  // A child of Stop, cancelled when the caller stops waiting (a first
  // interrupt, the MCP wait limit): the stream and any follow of its job
  // stop at once, and the outcome is resolved as after a broken stream,
  // with the check of the job still made. The stream and the follow run on
  // children of it. Null: a child of Stop of the query's own.
  platform::Cancellation* Wait = nullptr;
  // Told on the query thread of every step of the query (see jobs::Progress)
  // besides the stderr lines; null: the lines only.
  jobs::ProgressSink* Progress = nullptr;
  // Debug lines: the client's exchanges and the recovery decisions.
  service::DebugTrace Debug;
  // Armed from sending the request until the stream ends, so that SIGINT or
  // SIGTERM stops the stream (through Wait and Stop, which must be its
  // Stop() and Skip()) and the query ends as interrupted. Null: signals keep
  // their default behaviour, and a Wait cancelled while Stop is not is the
  // caller that stopped waiting for a job that runs on: a job still running
  // then comes out as a successful "still running" document instead of a
  // broken stream.
  platform::Interrupts* Signals = nullptr;
  // The call's deadline, made once on Clock: the check of the job after the
  // stream and the follow are bounded by the time it leaves, the check after
  // a signal and --wait-timeout by child deadlines of it. Unbounded (the
  // command line): the client's own limit.
  platform::Deadline Deadline{};
  // What the stream's evidence fragments are kept within; past it later
  // fragments are dropped and counted. Null: kFragmentBudgetBytes of its own.
  std::shared_ptr<platform::MemoryBudget> Budget;
  // Whose words the query's texts use: flags and the resume command, or the
  // tools' arguments and velmar_result.
  service::Surface Words = service::Surface::CommandLine;
  const platform::Clock* Clock = &platform::MonotonicClock();  // the call's clock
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
