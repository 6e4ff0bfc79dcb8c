// A query's job seen as a task of the MCP Tasks extension: the task id that
// names the job wherever it is read, and the task objects that tasks/get and
// the task-creating tools/call answer with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "outcome/outcome.h"
#include "platform/json/json.h"

namespace velmar::mcp {

// How often a host is asked to poll a task.
inline constexpr int64_t kTaskPollIntervalMs = 2000;

// What a task id carries: the job's address at the service and when the task
// was created (Unix milliseconds), so that any process can answer for it.
struct TaskRef {
  std::string Ticker;
  std::string JobID;
  int64_t CreatedMs = 0;
};

// URL-safe base64 of the three parts, without padding.
std::string encodeTaskId(const TaskRef& ref);
// The parts back; nullopt for text that no velmar task id can be: only the
// form encodeTaskId writes, created between 2020 and 2100.
std::optional<TaskRef> decodeTaskId(std::string_view id);

// Unix milliseconds as ISO 8601 in UTC with milliseconds, "...T...Z".
std::string isoTime(int64_t unixMs);

// The members of a task in state status ("working", "completed", "failed",
// "cancelled"), with statusMessage when not empty; updatedMs is its last
// change.
std::map<std::string, platform::json::Value> taskMembers(const TaskRef& ref,
                                                         const std::string& status,
                                                         const std::string& statusMessage,
                                                         int64_t updatedMs);

// What a fetch of the task's job says of the task: its status and message
// with the tool result's members once it has completed, or the JSON-RPC
// error it failed with; or else the JSON-RPC error that tasks/get answers
// with (Code not 0).
struct TaskView {
  std::string Status;
  std::string StatusMessage;
  std::optional<std::map<std::string, platform::json::Value>> Result;
  std::optional<platform::json::Value> Failure;  // of a failed task
  int Code = 0;
  std::string ErrorMessage;
  std::optional<platform::json::Value> ErrorData;
};

// What a task says of its running job read from the service: the status,
// the evidence count and the last evidence's title, all cleaned.
std::string runningJobMessage(const outcome::StillRunning& s);

// The task view of the result command's outcome for the task's job, read in
// the tools' words: a running job is a "running" document, not a failure.
TaskView taskFromJob(const outcome::Outcome& fetched);

}  // namespace velmar::mcp
