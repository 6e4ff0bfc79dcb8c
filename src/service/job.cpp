// The job unit: ticker check, resume command, fetch and decoding.
#include "service/job.h"

#include "outcome/failures.h"
#include "outcome/sanitize.h"
#include "platform/json/json.h"
#include "platform/quote.h"
#include "service/vocabulary.h"

namespace velmar::service {

namespace {

// Stricter than UsableJobID: the length must be exactly 32 and upper-case hex fails. Only
// resumeCommandFor relies on it, so an id of another form can still be fetched.
bool validJobID(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool validTicker(const std::string& ticker) {
  if (ticker.empty()) return false;
  // Compares bytes against ASCII ranges, without the locale. Each byte of a multi-byte UTF-8
  // character lies outside them, whether char is signed or not, so "ÄPL" fails at its first byte.
  for (char c : ticker) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Other odd characters may pass, since jobPath escapes them; dots survive percent-encoding, so
// these two names have to be refused here.
bool UsableJobID(const std::string& id) { return !id.empty() && id != "." && id != ".."; }

std::optional<std::string> resumeCommandFor(const std::string& ticker, const std::string& jobID) {
  if (!validJobID(jobID)) return std::nullopt;
  return "velmar result --ticker " + ticker + " " + jobID;
}

// The empty case covers an absent, null or "" job_id. It holds only because decodeMembers puts the
// raw text of any other non-string id into JobID; otherwise a numeric id would pass as no id.
bool CheckJobRecord(const JobRecord& rec, std::string_view askedID) {
  return rec.JobID.empty() || rec.JobID == askedID;
}

// otherID is text from the reply, so it is quoted and then sanitized before it enters the message.
outcome::AgentError OtherJobsRecord(const std::string& command, const std::string& otherID) {
  return outcome::Failure(
      command, outcome::ErrorCategory::ServerError,
      "服务端返回的 job 记录属于另一个 job（" + outcome::SanitizeDetail(platform::Quote(otherID)) +
          "），不是所请求的 job，不能当作其结果。重试大概率复现；查服务端日志或上报。");
}

namespace {

// Shared by DecodeJobRecord and FetchJob, so both treat odd ids alike. The views it stores in rec
// point into body, and members must come from that same body.
platform::Result<void> decodeMembers(std::string_view body,
                                     const std::vector<platform::json::RawMember>& members,
                                     JobRecord* rec) {
  // The outcome is held back rather than returned at once, because the id still has to be settled
  // when some member has the wrong type.
  auto decoded = platform::json::ObjectDecoder(body, members)
                     .String("job_id", &rec->JobID)
                     .String("status", &rec->Status)
                     .String("message", &rec->Message)
                     .RawView("evidences", &rec->Evidences)
                     .RawView("stats", &rec->Stats)
                     .Finish();
  if (rec->JobID.empty()) {
    // A job id that is not a string still names some job, never for
    // certain the one asked for: its bytes stand in for it, so that the
    // record check refuses it.
    std::string_view raw;
    (void)platform::json::ObjectDecoder(body, members).RawView("job_id", &raw).Finish();
    // Text that opens with a quote is a JSON string, so an id sent as "" stays empty, as null
    // does. The number 7 becomes "7", and an object becomes its whole text.
    if (!raw.empty() && raw != "null" && raw.front() != '"') rec->JobID = std::string(raw);
  }
  return decoded;
}

}  // namespace

platform::Result<void> DecodeJobRecord(std::string_view body, JobRecord* rec) {
  std::vector<platform::json::RawMember> members;
  // On this early return rec is left just as the caller passed it.
  if (auto r = platform::json::ValidateMembers(body, &members); !r) return r.error();
  return decodeMembers(body, members, rec);
}

platform::Result<FetchedJob> FetchJob(client::Client& c, const std::string& ticker,
                                      const std::string& jobID,
                                      const client::RequestOptions& opts) {
  FetchedJob job;
  // The callback fills job by reference. Only a reply that fails validation makes the fetch fail;
  // a member of the wrong type is recorded in job.Decoded and the record is still delivered.
  auto got = c.Get(
      jobPath(ticker, jobID),
      [&job](platform::GrowBuffer& reply) -> platform::Result<void> {
        std::vector<platform::json::RawMember> members;
        if (auto r = platform::json::ValidateMembers(reply.View(), &members); !r) {
          return r.error();
        }
        // The members point into the reply's bytes, which the move leaves in place.
        job.Body = std::move(reply);
        // Decodes from job.Body and not from reply, which has been moved from, so the record's
        // views point into the buffer that travels with them.
        job.Decoded = decodeMembers(job.Body.View(), members, &job.Record);
        return {};
      },
      opts);
  if (!got) return got.error();
  // Runs whether or not job.Decoded holds an error, so a partly decoded record is held to the same
  // rule.
  if (!CheckJobRecord(job.Record, jobID)) {
    return platform::Error::WithDetail("job record of another job: " + job.Record.JobID,
                                       ForeignRecord{job.Record.JobID, job.Record.Status});
  }
  return job;
}

}  // namespace velmar::service
