// The query command: per-query settings, the request body and the run of
// one query from validation to its one outcome.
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
  // Ends the stream as soon as it names its job, which then runs on at the
  // service; the query's outcome is that job.
  bool Detach = false;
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
  // After a broken stream whose job the recovery fetch finds running, the
  // job is polled as result --wait polls it (back-off, Retry-After, rate
  // limits) until it ends or Deadline passes; the outcome of a job that
  // ended is what the result command gives for it. Off: the one recovery
  // fetch only.
  bool Follow = false;
  // How long the follow may last, counted from its start (query --follow's
  // --wait-timeout; 0: no limit). Unset: until Deadline.
  std::optional<int64_t> FollowSec;
  // Whether the follow is to stop, when Stop cannot tell (it is cancelled
  // by the stream's own end). Empty: Stop, or Signals once the stream is over.
  std::function<bool()> FollowStopped;
  const platform::Clock* Clock = &platform::MonotonicClock();  // the follow's clock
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
