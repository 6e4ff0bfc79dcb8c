// Task ids and task objects: the id is the job's address in base64url, so
// that it reads the same in every process; a fetched job maps onto the task
// states the way velmar_result words its outcome.
#include "mcp/job_task.h"

#include <charconv>
#include <ctime>

#include "mcp/jsonrpc.h"
#include "mcp/tool_call.h"
#include "outcome/printer.h"
#include "outcome/render.h"
#include "outcome/sanitize.h"
#include "platform/base64url.h"
#include "platform/json/read.h"
#include "service/job.h"

namespace velmar::mcp {

using platform::json::Value;

namespace {

// A task id is read from a host: its decoded text is small, bounded here.
constexpr size_t kMaxTaskIdChars = 512;
// The times a task may have been created at, 2020-01-01 to 2100-01-01 UTC:
// any other cannot be velmar's, and its createdAt would not be RFC 3339.
constexpr int64_t kEarliestTaskMs = 1577836800000;
constexpr int64_t kLatestTaskMs = 4102444800000;

// A job id as the service forms them: letters, digits, '-' and '_'.
bool plausibleJobID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!platform::IsBase64URLChar(c)) return false;
  }
  return true;
}

}  // namespace

std::string encodeTaskId(const TaskRef& ref) {
  return platform::EncodeBase64URL(std::to_string(ref.CreatedMs) + ":" + ref.Ticker + ":" +
                                   ref.JobID);
}

std::optional<TaskRef> decodeTaskId(std::string_view id) {
  if (id.empty() || id.size() > kMaxTaskIdChars) return std::nullopt;
  auto text = platform::DecodeBase64URL(id);
  if (!text) return std::nullopt;
  size_t a = text->find(':');
  size_t b = a == std::string::npos ? a : text->find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  TaskRef ref;
  const char* first = text->data();
  auto [p, ec] = std::from_chars(first, first + a, ref.CreatedMs);
  if (ec != std::errc() || p != first + a || ref.CreatedMs < kEarliestTaskMs ||
      ref.CreatedMs >= kLatestTaskMs) {
    return std::nullopt;
  }
  ref.Ticker = text->substr(a + 1, b - a - 1);
  ref.JobID = text->substr(b + 1);
  if (!service::validTicker(ref.Ticker) || !plausibleJobID(ref.JobID)) return std::nullopt;
  // One task, one id: a form that velmar would not write (leading zeros,
  // stray bits) would be answered under an id other than the one asked for.
  if (encodeTaskId(ref) != id) return std::nullopt;
  return ref;
}

std::string isoTime(int64_t unixMs) {
  std::time_t secs = static_cast<std::time_t>(unixMs / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03dZ", static_cast<int>(unixMs % 1000));
  return std::string(buf) + ms;
}

std::map<std::string, Value> taskMembers(const TaskRef& ref, const std::string& status,
                                         const std::string& statusMessage, int64_t updatedMs) {
  std::map<std::string, Value> m = {
      {"taskId", encodeTaskId(ref)},
      {"status", status},
      {"createdAt", isoTime(ref.CreatedMs)},
      {"lastUpdatedAt", isoTime(std::max(updatedMs, ref.CreatedMs))},
      // The service keeps the job for as long as it likes; nothing here
      // expires it.
      {"ttlMs", Value::Null()},
      {"pollIntervalMs", kTaskPollIntervalMs},
  };
  if (!statusMessage.empty()) m["statusMessage"] = statusMessage;
  return m;
}

std::string runningJobMessage(const outcome::StillRunning& s) {
  const std::string_view evidences = s.SoFar.Evidences;
  std::string message = "服务端 job 仍在运行（running）：已有证据 " +
                        std::to_string(outcome::CountArray(evidences)) + " 条";
  if (auto doc = platform::json::Document::Parse(evidences.empty() ? "[]" : evidences)) {
    const auto& items = doc->Root().Items;
    if (!items.empty()) {
      for (const auto& [key, value] : items.back().Members) {
        if (key == "title" && value.Kind == platform::json::Kind::String && !value.Text.empty()) {
          message += "，最近一条：" + outcome::SanitizeDetail(value.Text);
        }
      }
    }
  }
  return message + "（job_id " + outcome::SanitizeDetail(s.SoFar.JobID) + "）。";
}

TaskView taskFromJob(const outcome::Outcome& fetched) {
  TaskView v;
  if (const auto* running = std::get_if<outcome::StillRunning>(&fetched.Doc)) {
    v.Status = "working";
    v.StatusMessage = runningJobMessage(*running);
    return v;
  }
  auto category = fetched.Category();
  if (!category || *category == outcome::ErrorCategory::ResultUnavailable) {
    // Completed, or ended without a result (aborted, error, a status no one
    // knows): velmar_result's answer is the task's result either way.
    v.Status = "completed";
    v.Result = toolResultMembers(fetched);
    return v;
  }
  const auto* err = std::get_if<outcome::AgentError>(&fetched.Doc);
  if (err != nullptr && err->Persistent) {
    // Every later read would fail the same way: the task ends here. A
    // failed task carries a JSON-RPC error, the envelope as its data.
    v.Status = "failed";
    v.StatusMessage = err->Instruction;
    v.Failure = Value::Object({{"code", static_cast<int64_t>(ErrorCode::InternalError)},
                               {"message", "Failed to retrieve task: the job could not be read"},
                               {"data", Value::Raw(outcome::JsonDocument(fetched))}});
    return v;
  }
  if (err != nullptr && err->RateLimited) {
    // The service limits the rate of reads: the task runs on for all this
    // read can tell, and the host's next poll may get through.
    v.Status = "working";
    v.StatusMessage = "服务端限流，暂时无法读取 job；稍后再用 tasks/get 查询。";
    return v;
  }
  switch (*category) {
    case outcome::ErrorCategory::ResultNotReady:
      v.Status = "working";
      v.StatusMessage = "服务端 job 仍在运行。";
      return v;
    case outcome::ErrorCategory::Network:
      // The job is not known to have ended: the next poll may reach it.
      v.Status = "working";
      v.StatusMessage = "暂时无法向服务端查询 job：" + (err ? err->Instruction : std::string());
      return v;
    case outcome::ErrorCategory::NotFound:
      v.Code = static_cast<int>(ErrorCode::InvalidParams);
      v.ErrorMessage = "Failed to retrieve task: Task not found";
      break;
    default:
      v.Code = static_cast<int>(ErrorCode::InternalError);
      v.ErrorMessage = "Failed to retrieve task: the job could not be read";
      break;
  }
  v.ErrorData = Value::Raw(outcome::JsonDocument(fetched));
  return v;
}

}  // namespace velmar::mcp
