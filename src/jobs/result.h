// The result command's operation: one fetch of a job, or a wait that follows
// a running job to its end.
#pragma once

#include <string>

#include "client/http_client.h"
#include "jobs/follow.h"
#include "outcome/outcome.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/interrupts.h"
#include "platform/writer.h"
#include "service/debug_trace.h"
#include "service/job.h"
#include "service/setup.h"
#include "service/time_limits.h"
#include "service/words.h"

namespace velmar::jobs {

// Who reads a result and how long the call waited: on the command line a
// running job is a result not ready (exit 1); to a tool caller it is a
// "running" document with the evidence so far and the wait, no error.
struct ResultReader {
  service::Surface Words = service::Surface::CommandLine;
  std::optional<int64_t> WaitedSec{};  // shown in a running document when known
};

// The outcome of fetching job jobID of ticker, from what the fetch brought
// (FollowJob's answer): the result, or why there is none, another job's
// record refused among it. The outcome keeps the fetched reply.
outcome::Outcome ResultOutcome(const std::string& ticker, const std::string& jobID,
                               platform::Result<service::FetchedJob> got,
                               const ResultReader& reader = {});

// Fetches the job once (FollowJob) and resolves the fetch.
outcome::Outcome runResult(client::Client& c, const std::string& ticker, const std::string& jobID,
                           service::Surface words = service::Surface::CommandLine);

// How a wait for a running job runs: its limit, its clock, what stops it and
// where its progress goes.
struct ResultWait {
  // The call's deadline, made once from its limit on Clock; every poll is
  // bounded by the time it leaves. Unbounded: no limit.
  platform::Deadline Deadline{};
  const platform::Clock* Clock = &platform::MonotonicClock();
  // The call's cancellation: stops the wait and cancels its request; may be
  // null.
  const platform::Cancellation* Stop = nullptr;
  ProgressSink* Progress = nullptr;  // the wait's events; may be null
  service::Surface Words = service::Surface::CommandLine;
};

// Fetches the job until it is no longer running (see FollowJob). The
// outcome is what ResultOutcome gives for the wait's answer (a time-out: the
// latest record of the job, else the last failure); when the wait was
// stopped, the evidence of the latest record seen as an "interrupted"
// partial result of "result", whose Signal the caller fills in.
outcome::Outcome RunResultWait(client::Client& c, const std::string& ticker,
                               const std::string& jobID, const ResultWait& w);

// What one result asks, as its surface checked it: a valid ticker, a job id
// that can address a job, time limits within their bounds.
struct ResultInput {
  std::string Ticker{};  // trimmed
  std::string JobID{};   // unchanged
  int64_t DialSec = service::kDefaultDialSeconds;
  bool Wait = false;                                     // follow a running job to its end
  int64_t WaitSec = service::kDefaultResultWaitSeconds;  // the wait's limit; 0: none
};

// The result command's input and the seams it runs with.
struct ResultSettings {
  ResultInput Input;
  service::DebugTrace Debug;        // the --debug trace; off by default
  platform::Writer* Err = nullptr;  // progress while waiting; null: none shown
  // Told of the wait's progress (Kind::Waiting events) instead of a line per
  // poll on Err (the live status line on a terminal, an MCP host); null: the
  // lines go to Err.
  ProgressSink* Progress = nullptr;
  // Armed while waiting, so that SIGINT or SIGTERM ends the wait with the
  // evidence so far; the wait then runs on its Stop(). Null: signals keep
  // their default behaviour.
  platform::Interrupts* Signals = nullptr;
  // The call's cancellation without Signals (a host's): stops the wait as
  // the signals do; may be null.
  const platform::Cancellation* Stop = nullptr;
  const platform::Clock* Clock = &platform::MonotonicClock();  // the wait's clock
  service::Surface Words = service::Surface::CommandLine;      // whose words the texts use
};

// The result command once its surface checked s.Input: sets up the client
// (server, else env) and runs runResult, or RunResultWait with Wait.
outcome::Outcome ResultCommand(const ResultSettings& s, const std::string& server,
                               const platform::Environment& env);

}  // namespace velmar::jobs
