// Request paths and job states of the service.
#include "service/vocabulary.h"

#include "platform/url.h"

namespace velmar::service {

std::string StreamPath(const std::string& ticker) {
  return "/tickers/" + platform::PathEscape(ticker) + "/query/stream";
}

// Starts with a slash because it is appended to the endpoint. Escaping works per segment: a slash
// inside jobID becomes %2F.
std::string jobPath(const std::string& ticker, const std::string& jobID) {
  return "/tickers/" + platform::PathEscape(ticker) + "/query/jobs/" + platform::PathEscape(jobID);
}

// The match is exact, so "Completed" or an empty status gives Unknown, which EndedWithoutResult
// does not count as ended.
JobStatus ParseJobStatus(std::string_view text) {
  if (text == "completed") return JobStatus::Completed;
  if (text == "running") return JobStatus::Running;
  if (text == "aborted") return JobStatus::Aborted;
  if (text == "error") return JobStatus::Error;
  return JobStatus::Unknown;
}

}  // namespace velmar::service
