// The service's vocabulary as the client speaks it: request paths, the names
// of the stream's events and the states of a job.
#pragma once

#include <string>
#include <string_view>

namespace velmar::service {

// "/tickers/<ticker>/query/stream", the ticker escaped as a path segment.
std::string StreamPath(const std::string& ticker);
// "/tickers/<ticker>/query/jobs/<jobID>", both escaped as path segments.
std::string jobPath(const std::string& ticker, const std::string& jobID);
// Mints a one-time browser login URL for the bearer token.
inline constexpr const char* kLoginPath = "/auth/admin-url";

// The events of the query stream that the client acts on; others are ignored.
namespace event {
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kProgress = "progress";
inline constexpr std::string_view kEvidence = "evidence";
inline constexpr std::string_view kResult = "result";
inline constexpr std::string_view kError = "error";
}  // namespace event

// The states of a job, as its record's "status" names them.
enum class JobStatus { Completed, Running, Aborted, Error, Unknown };

// The status that text names; Unknown for any other text.
JobStatus ParseJobStatus(std::string_view text);

// Whether the job has ended without a result ("aborted" or "error").
inline bool EndedWithoutResult(JobStatus s) {
  return s == JobStatus::Aborted || s == JobStatus::Error;
}

}  // namespace velmar::service
