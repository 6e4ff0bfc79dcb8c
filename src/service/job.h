// A query job as the service keeps it: the ticker and id that address it, its
// record and its fetch, shared by the result command and by a query's
// recovery after a broken stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/http_client.h"
#include "outcome/outcome.h"
#include "platform/error.h"
#include "platform/grow_buffer.h"

namespace velmar::service {

// The service's job record. Evidences and Stats are raw JSON fragments held
// as views into the body the record was decoded from, which must outlive it.
struct JobRecord {
  std::string JobID;
  std::string Status;  // as sent; ParseJobStatus reads it
  std::string Message;
  std::string_view Evidences;
  std::string_view Stats;
};

// A ticker is one or more ASCII letters or digits.
bool validTicker(const std::string& ticker);

// Whether a job id can address a job: not empty, and not "." or "..", which
// a path would resolve to another resource.
bool UsableJobID(const std::string& id);

// "velmar result --ticker <ticker> <jobID>" when jobID is 32 lower-case hex
// digits, the form the service gives its job ids.
std::optional<std::string> resumeCommandFor(const std::string& ticker, const std::string& jobID);

// The one check of a job record against the job asked for, which FetchJob
// applies to every record before it returns one, so that no path (the
// result, each poll of a wait, a query's recovery, a task's read) keeps,
// shows or believes another job's record: true when rec names askedID, or
// names no job at all.
bool CheckJobRecord(const JobRecord& rec, std::string_view askedID);

// The "server_error" failure of command for a job record that names another
// job (otherID) than the one asked for: it is no answer about that job.
outcome::AgentError OtherJobsRecord(const std::string& command, const std::string& otherID);

// Fills rec from a job record body member by member, without copying the
// fragments (rec then points into body); a job_id that is not a string (nor
// null) is kept as its JSON text. Every member that decodes is kept
// even when the result is an error: a body that is not JSON ("json: " and
// what was wrong where) or not a JSON object, or the first member of the
// wrong type.
platform::Result<void> DecodeJobRecord(std::string_view body, JobRecord* rec);

// A job's record as fetched: the reply, held once, and what DecodeJobRecord
// made of it. Record points into Body, which keeps its bytes where they are
// when the whole is moved.
struct FetchedJob {
  platform::GrowBuffer Body;
  JobRecord Record;
  platform::Result<void> Decoded;  // the error of DecodeJobRecord, if any
};

// The detail of the error FetchJob returns for a record that names another
// job than the one asked for: it is no answer about that job.
struct ForeignRecord {
  std::string JobID;   // the job the record names, as sent
  std::string Status;  // the record's status, as sent
};

// Fetches the job's record, checked and decoded in one pass over the reply,
// and checked against jobID (CheckJobRecord): a record comes back only when
// it names jobID or no job at all. Errors are the client's (a StatusError for
// any status but 200); a reply that is not JSON is "decode response: json:
// <what was wrong where>"; a record of another job is "job record of another
// job: <id>" with a ForeignRecord detail. opts may cancel the request and ask
// for the reply's Retry-After.
platform::Result<FetchedJob> FetchJob(client::Client& c, const std::string& ticker,
                                      const std::string& jobID,
                                      const client::RequestOptions& opts = {});

}  // namespace velmar::service
