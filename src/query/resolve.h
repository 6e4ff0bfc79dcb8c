// The end of a query: the rules that turn what a stream brought, and the job
// fetched after it, into the query's one outcome.
#pragma once

#include <optional>
#include <string>

#include "client/http_client.h"
#include "outcome/outcome.h"
#include "platform/error.h"
#include "query/stream.h"
#include "service/job.h"

namespace velmar::query {

// Whether the stream's end calls for fetching its job: no result, a known
// job id, and either an interrupt or a broken stream that carried no error
// event and got no error status.
bool needsJobFetch(const StreamOutcome& o, const platform::Result<void>& res);

// The job after a broken stream, or nothing when it cannot be fetched or its
// record does not decode. Reports nothing itself.
std::optional<service::FetchedJob> tryRecoverJob(client::Client& c, const std::string& ticker,
                                                 const std::string& jobID,
                                                 const client::RequestOptions& bounds = {});

// What the resolution needs besides the stream: the query's ticker, and
// whether the caller stopped waiting for a job that runs on.
struct ResolveInputs {
  std::string Ticker;
  bool StoppedWaiting = false;
  service::Surface Words = service::Surface::CommandLine;  // whose words the next steps use
};

// The one outcome of a query from its stream's outcome o, the error res that
// ended the stream and the job fetched after it (nothing when none was
// fetched or it did not decode). Touches nothing outside its arguments; the
// outcome keeps o and job alive for the views it holds.
outcome::Outcome resolveQueryOutcome(StreamOutcome o, const platform::Result<void>& res,
                                     std::optional<service::FetchedJob> job,
                                     const ResolveInputs& in);

}  // namespace velmar::query
