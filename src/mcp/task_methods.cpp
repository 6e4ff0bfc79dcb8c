// The tasks extension's requests: a local task is answered from the table,
// any other task by reading its job from the service; a cancel stops only a
// stream of this process.
#include "mcp/task_methods.h"

#include <optional>

#include "jobs/follow.h"
#include "jobs/result.h"
#include "mcp/tool_call.h"
#include "mcp/tools.h"
#include "outcome/sanitize.h"

namespace velmar::mcp {

using platform::json::Node;
using platform::json::Value;
using Members = std::map<std::string, Value>;

namespace {

// Tasks kept with the failure their stream ended in; past this many, the
// oldest is read from the service again.
constexpr size_t kMaxEndedTasks = 64;

// What a task's local stream says of it.
std::string streamMessage(const LocalTask& t) {
  return "阶段：" + (t.Phase.empty() ? std::string("已受理") : t.Phase) + "；已收证据 " +
         std::to_string(t.Evidences) + " 条（job_id " + outcome::SanitizeDetail(t.Ref.JobID) +
         "）。";
}

std::string cancelledMessage(const TaskRef& ref) {
  return "已停止本进程对该 job 的流式接收；服务端 job 可能仍在运行，可用 velmar_result（ticker=" +
         ref.Ticker + "，job_id=" + outcome::SanitizeDetail(ref.JobID) + "）取其结果。";
}

// Whether the query's outcome says that its job has ended without a result:
// the service's record of it has nothing more to tell.
bool endsTheJob(const outcome::Outcome& o) {
  const auto category = o.Category();
  return category && (*category == outcome::ErrorCategory::Aborted ||
                      *category == outcome::ErrorCategory::QueryFailed ||
                      *category == outcome::ErrorCategory::ResultUnavailable);
}

// The members of a task as its table knows it.
Members localMembers(const LocalTask& t) {
  if (t.Cancelled) return taskMembers(t.Ref, "cancelled", cancelledMessage(t.Ref), t.UpdatedMs);
  if (!t.Ended) return taskMembers(t.Ref, "working", streamMessage(t), t.UpdatedMs);
  // A tool result with isError is a completed request, not a failed one.
  return taskMembers(t.Ref, "completed", "查询已结束，未得到结果；详见 result。", t.UpdatedMs);
}

}  // namespace

TaskView readServiceTask(const TaskRef& ref, const TaskReads& reads) {
  jobs::ResultSettings read;
  read.Input.Ticker = ref.Ticker;
  read.Input.JobID = ref.JobID;
  read.Debug = reads.Debug;
  read.Words = service::Surface::Tool;
  return taskFromJob(jobs::ResultCommand(read, reads.Server, *reads.Env));
}

std::shared_ptr<LocalTask> Tasks::becomeTask(const std::string& id,
                                             const std::shared_ptr<RunningCall>& call,
                                             const std::string& ticker, const std::string& job,
                                             const Era& era) {
  auto task = std::make_shared<LocalTask>();
  task->Ref = TaskRef{ticker, job, clock_.WallMillis()};
  task->UpdatedMs = task->Ref.CreatedMs;
  task->Call = call;
  // A job that no task id can name (an id the service should never give,
  // a clock far off) is not made a task: the call is answered at its end.
  if (!decodeTaskId(encodeTaskId(task->Ref))) return nullptr;
  // Cancelled: the host gave up on the call first. Full: the call is
  // answered at its end, as a call without a task is.
  if (pool_->detach(id, call) != CallPool::Detach::Done) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_[encodeTaskId(task->Ref)] = task;
  }
  Members m = taskMembers(task->Ref, "working", streamMessage(*task), task->Ref.CreatedMs);
  m["resultType"] = "task";
  out_->result(id, shaped(std::move(m), era, reads_.Version));
  return task;
}

void Tasks::track(LocalTask& task, const jobs::Progress& p) {
  std::lock_guard<std::mutex> lock(mu_);
  if (p.What == jobs::Progress::Kind::Evidence) {
    task.Evidences = static_cast<int64_t>(p.Evidences);
  } else if (p.What == jobs::Progress::Kind::Waiting) {
    task.Phase = jobs::WaitPhase(p);
  } else {
    task.Phase = std::string(p.Phase);
  }
  task.UpdatedMs = clock_.WallMillis();
}

void Tasks::streamEnded(LocalTask& task, const std::shared_ptr<const outcome::Outcome>& o) {
  std::lock_guard<std::mutex> lock(mu_);
  task.Call.reset();
  if (task.Cancelled) return;
  const std::string id = encodeTaskId(task.Ref);
  if (!endsTheJob(*o)) {
    tasks_.erase(id);
    return;
  }
  task.Ended = o;
  task.UpdatedMs = clock_.WallMillis();
  ended_.push_back(id);
  if (ended_.size() > kMaxEndedTasks) {
    tasks_.erase(ended_.front());
    ended_.pop_front();
  }
}

void Tasks::request(const std::string& id, const std::string& method, const Node& params,
                    const Era& era) {
  if (method != "tasks/get" && method != "tasks/cancel" && method != "tasks/update") {
    return out_->error(id, ErrorCode::MethodNotFound, "Method not found: " + method);
  }
  if (!era.Tasks) {
    return out_->error(
        id, ErrorCode::MissingCapability, "Missing required client capability",
        Value::Object({{"requiredCapabilities",
                        Value::Object({{"extensions", Value::Object({{kTasksExtension,
                                                                      Value::Object({})}})}})}}));
  }
  const Node* taskId = member(params, "taskId");
  std::optional<TaskRef> ref;
  if (taskId && taskId->Kind == platform::json::Kind::String) ref = decodeTaskId(taskId->Text);
  if (!ref)
    return out_->error(id, ErrorCode::InvalidParams, "Failed to retrieve task: Task not found");
  if (method == "tasks/update") {
    return out_->error(id, ErrorCode::InvalidParams,
                       "Task never requires input: there is nothing to update");
  }
  std::unique_lock<std::mutex> lock(mu_);
  auto it = tasks_.find(taskId->Text);
  std::shared_ptr<LocalTask> local = it == tasks_.end() ? nullptr : it->second;
  if (method == "tasks/cancel") {
    // Only a stream of this process can be stopped; the service's job runs
    // on regardless, and a task streamed elsewhere is left to its process.
    if (!local || !local->Call || local->Cancelled) {
      const char* why = !local ? "Cannot cancel task: its query runs in another process (or in "
                                 "none), and the service job cannot be stopped from here"
                        : local->Cancelled
                            ? "Cannot cancel task: already in terminal status 'cancelled'"
                            : "Cannot cancel task: already in terminal status 'completed'";
      lock.unlock();
      return out_->error(id, ErrorCode::InvalidParams, why);
    }
    local->Cancelled = true;
    local->UpdatedMs = clock_.WallMillis();
    local->Call->Stop.Cancel();
    lock.unlock();
    return out_->result(id, shaped({}, era, reads_.Version));
  }
  if (local) {
    Members m = localMembers(*local);
    std::shared_ptr<const outcome::Outcome> ended = local->Cancelled ? nullptr : local->Ended;
    lock.unlock();
    const std::string& version = reads_.Version;
    if (ended) m["result"] = shaped(toolResultMembers(*ended), era, version);
    return out_->result(id, shaped(std::move(m), era, version));
  }
  lock.unlock();
  auto read = [self = shared_from_this(), id, ref = *ref,
               era](const std::shared_ptr<RunningCall>&) -> CallPool::Answer {
    TaskView v = readServiceTask(ref, self->reads_);
    if (v.Code != 0) {
      return [self, id, v = std::move(v)]() mutable {
        self->out_->error(id, static_cast<ErrorCode>(v.Code), v.ErrorMessage,
                          std::move(v.ErrorData));
      };
    }
    Members m = taskMembers(ref, v.Status, v.StatusMessage, self->clock_.WallMillis());
    // The tool result inside is shaped like the velmar_result call's own.
    const std::string& version = self->reads_.Version;
    if (v.Result) m["result"] = shaped(std::move(*v.Result), era, version);
    if (v.Failure) m["error"] = std::move(*v.Failure);
    return
        [self, id, result = shaped(std::move(m), era, version)] { self->out_->result(id, result); };
  };
  auto refused = pool_->spawn(id, std::move(read));
  if (refused) out_->error(id, refused->Code, refused->Message);
}

}  // namespace velmar::mcp
