// The query command: per-query settings, the request body and the run of
// one query from validation to its one outcome.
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

// Per-query settings, built by the handler and read by every step.
struct QueryDeps {
  platform::Writer* Err = nullptr;  // progress and diagnostics
  std::string Ticker;               // trimmed
  std::string Question;             // unchanged
  std::string Asof;
  std::string Range;
  bool Strict = false;
  int64_t DialSec = service::kDefaultDialSeconds;
  int64_t IdleSec = service::kDefaultIdleSeconds;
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
  // Ends the stream as soon as it names its job, which then runs on at the
  // service; the query's outcome is that job.
  bool Detach = false;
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
  // After a broken stream whose job the recovery fetch finds running, the
  // job is polled as result --wait polls it (back-off, Retry-After, rate
  // limits) until it ends or Deadline passes; the outcome of a job that
  // ended is what the result command gives for it. Off: the one recovery
  // fetch only.
  bool Follow = false;
  // How long the follow may last, counted from its start (query --follow's
  // --wait-timeout; 0: no limit). Unset: until Deadline.
  std::optional<int64_t> FollowSec;
  const platform::Clock* Clock = &platform::MonotonicClock();  // the call's clock
};

// Validates, streams and resolves one query.
outcome::Outcome runQuery(const QueryDeps& deps);

// The query command after its command line was parsed: trims and checks the
// ticker and the time limits, sets up the client from the credentials and
// the endpoint (server, else env) and runs the query. deps.Client is set
// here.
outcome::Outcome queryCommand(QueryDeps deps, const std::string& server,
                              const platform::Environment& env);

// The request body: "question" unchanged, "asOf" or "range" {start, end}
// (each part trimmed), "strict" only when set. Errors carry the Chinese
// text for a conflicting or malformed time window.
platform::Result<platform::json::Value> buildQueryBody(
    const std::string& question, const std::string& asof, const std::string& rangeStr, bool strict,
    service::Surface words = service::Surface::CommandLine);

}  // namespace velmar::query
