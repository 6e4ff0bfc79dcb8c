// The end of a query: the rules that turn what a stream brought, and the job
// fetched after it, into the query's one outcome.
#pragma once

#include <optional>
#include <string>

#include "outcome/outcome.h"
#include "platform/error.h"
#include "query/stream.h"
#include "service/job.h"

namespace velmar::query {

// Whether the stream's end calls for fetching its job: no result, a known
// job id, and either an interrupt or a broken stream that carried no error
// event and got no error status.
bool needsJobFetch(const StreamOutcome& o, const platform::Result<void>& res);

// What the resolution needs besides the stream: the query's ticker, whether
// the caller stopped waiting for a job that runs on, and whether the fetch
// of the job refused a record of another job.
struct ResolveInputs {
  std::string Ticker;
  bool StoppedWaiting = false;
  service::Surface Words = service::Surface::CommandLine;  // whose words the next steps use
  // The job that the record the fetch refused names (a service::ForeignRecord);
  // nullopt: none was refused.
  std::optional<std::string> OtherJob{};
};

// The one outcome of a query from its stream's outcome o, the error res that
// ended the stream and the job fetched after it (nothing when none was
// fetched, it did not decode or it was refused). Touches nothing outside its arguments; the
// outcome keeps o and job alive for the views it holds.
outcome::Outcome resolveQueryOutcome(StreamOutcome o, const platform::Result<void>& res,
                                     std::optional<service::FetchedJob> job,
                                     const ResolveInputs& in);

}  // namespace velmar::query
