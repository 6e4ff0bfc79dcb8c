// Task ids and task objects: the id is the job's address in base64url, so
// that it reads the same in every process; a fetched job maps onto the task
// states the way velmar_result words its outcome.
#include "cmd/mcp_task.h"

#include <charconv>
#include <ctime>

#include "cmd/job.h"
#include "cmd/mcp_call.h"
#include "cmd/printer.h"

namespace velmar::cmd {

using platform::json::Value;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A task id is read from a host: its decoded text is small, bounded here.
constexpr size_t kMaxTaskIdChars = 512;

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string base64url(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> unbase64url(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Left-over bits are the padding of the last byte and must be zero.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// A job id as the service forms them: letters, digits, '-' and '_'.
bool plausibleJobID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (sextet(c) < 0) return false;
  }
  return true;
}

}  // namespace

std::string encodeTaskId(const TaskRef& ref) {
  return base64url(std::to_string(ref.CreatedMs) + ":" + ref.Ticker + ":" + ref.JobID);
}

std::optional<TaskRef> decodeTaskId(std::string_view id) {
  if (id.empty() || id.size() > kMaxTaskIdChars) return std::nullopt;
  auto text = unbase64url(id);
  if (!text) return std::nullopt;
  size_t a = text->find(':');
  size_t b = a == std::string::npos ? a : text->find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  TaskRef ref;
  const char* first = text->data();
  auto [p, ec] = std::from_chars(first, first + a, ref.CreatedMs);
  if (ec != std::errc() || p != first + a || ref.CreatedMs < 0) return std::nullopt;
  ref.Ticker = text->substr(a + 1, b - a - 1);
  ref.JobID = text->substr(b + 1);
  if (!validTicker(ref.Ticker) || !plausibleJobID(ref.JobID)) return std::nullopt;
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

TaskView taskFromJob(const Outcome& fetched) {
  TaskView v;
  auto category = fetched.Category();
  if (!category || *category == ErrorCategory::ResultUnavailable) {
    // Completed, or ended without a result (aborted, error, a status no one
    // knows): velmar_result's answer is the task's result either way.
    v.Status = "completed";
    v.Result = toolResultMembers(fetched);
    return v;
  }
  const auto* err = std::get_if<AgentError>(&fetched.Doc);
  switch (*category) {
    case ErrorCategory::ResultNotReady:
      v.Status = "working";
      v.StatusMessage = "服务端 job 仍在运行。";
      return v;
    case ErrorCategory::Network:
      // The job is not known to have ended: the next poll may reach it.
      v.Status = "working";
      v.StatusMessage = "暂时无法向服务端查询 job：" + (err ? err->Instruction : std::string());
      return v;
    case ErrorCategory::NotFound:
      v.Code = -32602;
      v.ErrorMessage = "Failed to retrieve task: Task not found";
      break;
    default:
      v.Code = -32603;
      v.ErrorMessage = "Failed to retrieve task: the job could not be read";
      break;
  }
  v.ErrorData = Value::Raw(jsonDocument(fetched));
  return v;
}

}  // namespace velmar::cmd
