// The tasks extension's requests: a local task is answered from the table,
// any other task by reading its job from the service; a cancel stops only a
// stream of this process.
#include "mcp/tasks.h"

#include <optional>

#include "mcp/tools.h"
#include "outcome/sanitize.h"
#include "service/result.h"

namespace velmar::mcp {

using platform::json::Node;
using platform::json::Value;
using Members = std::map<std::string, Value>;

namespace {

// What a task's local stream says of it.
std::string streamMessage(const LocalTask& t) {
  // An empty phase reads as accepted, so a new task with no steps yet says "阶段：已受理；已收证据 0 条". The
  // fields are read without locking here, so once the task is in the table the caller must hold
  // mu_.
  return "阶段：" + (t.Phase.empty() ? std::string("已受理") : t.Phase) + "；已收证据 " +
         std::to_string(t.Evidences) + " 条（job_id " + outcome::SanitizeDetail(t.Ref.JobID) +
         "）。";
}

// Names the ticker and job_id because cancelling ends only the local stream: the host needs both
// to fetch the result with velmar_result.
std::string cancelledMessage(const TaskRef& ref) {
  return "已停止本进程对该 job 的流式接收；服务端 job 可能仍在运行，可用 velmar_result（ticker=" +
         ref.Ticker + "，job_id=" + outcome::SanitizeDetail(ref.JobID) + "）取其结果。";
}

}  // namespace

// Detaches the call, enters the task in the table, then answers. The order matters: a failed
// detach leaves neither entry nor answer, and a host that polls as soon as it reads the answer
// already finds its task.
std::shared_ptr<LocalTask> Tasks::becomeTask(const std::string& id,
                                             const std::shared_ptr<RunningCall>& call,
                                             const std::string& ticker, const std::string& job,
                                             const Era& era) {
  auto task = std::make_shared<LocalTask>();
  // The table key is encoded from Ref here and again in streamEnded, so Ref must not change once
  // the task is entered.
  task->Ref = TaskRef{ticker, job, clock_.WallMillis()};
  task->UpdatedMs = task->Ref.CreatedMs;
  task->Call = call;
  if (!pool_->detach(id, call)) return nullptr;  // the host gave up on the call first
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_[encodeTaskId(task->Ref)] = task;
  }
  Members m = taskMembers(task->Ref, "working", streamMessage(*task), task->Ref.CreatedMs);
  m["resultType"] = "task";
  out_->result(id, shaped(std::move(m), era, reads_.Version));
  return task;
}

void Tasks::track(LocalTask& task, const query::Progress& p) {
  std::lock_guard<std::mutex> lock(mu_);
  // The evidence count is replaced, not added to: reports of 3 and then 5 leave 5. Any other kind
  // of step replaces the phase and leaves the count alone.
  if (p.What == query::Progress::Kind::Evidence) {
    task.Evidences = static_cast<int64_t>(p.Evidences);
  } else {
    task.Phase = std::string(p.Phase);
  }
  task.UpdatedMs = clock_.WallMillis();
}

// An uncancelled task leaves the table, so the next tasks/get reads its job from the service. A
// cancelled one stays, or that read could report a status other than "cancelled".
void Tasks::streamEnded(LocalTask& task) {
  std::lock_guard<std::mutex> lock(mu_);
  task.Call.reset();
  if (!task.Cancelled) tasks_.erase(encodeTaskId(task.Ref));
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
  // Checked after the id, so an update with an undecodable taskId is told that the task was not
  // found.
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
    if (local && local->Call && !local->Cancelled) {
      // Set before the stream is stopped and under the lock streamEnded takes, so the ending
      // stream finds the flag and keeps the entry. The same lock keeps Call from being reset
      // between the check and Cancel.
      local->Cancelled = true;
      local->UpdatedMs = clock_.WallMillis();
      local->Call->Stop.Cancel();
    }
    lock.unlock();
    return out_->result(id, shaped({}, era, reads_.Version));
  }
  if (local) {
    Members m =
        local->Cancelled
            ? taskMembers(local->Ref, "cancelled", cancelledMessage(local->Ref), local->UpdatedMs)
            : taskMembers(local->Ref, "working", streamMessage(*local), local->UpdatedMs);
    // The members are built under the lock, since track may be changing the task; the answer is
    // written after its release, so a slow write doesn't hold up progress.
    lock.unlock();
    return out_->result(id, shaped(std::move(m), era, reads_.Version));
  }
  // Released before the service read, which needs nothing from the table. The closure holds a
  // shared pointer to this object and copies of id, ref and era, as it may outlive this request.
  lock.unlock();
  auto refused = pool_->spawn(
      id,
      [self = shared_from_this(), id, ref = *ref,
       era](const std::shared_ptr<RunningCall>&) -> CallPool::Answer {
        service::ResultSettings read;
        read.Ticker = ref.Ticker;
        read.JobID = ref.JobID;
        read.Debug = self->reads_.Debug;
        TaskView v =
            taskFromJob(service::resultCommand(read, self->reads_.Server, *self->reads_.Env));
        // A nonzero code becomes a JSON-RPC error in place of a task. The closure moves the error
        // data out, so it can deliver it only once.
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
        return [self, id, result = shaped(std::move(m), era, version)] {
          self->out_->result(id, result);
        };
      });
  // A refused read never gets to answer, so the request is answered here.
  if (refused) out_->error(id, refused->Code, refused->Message);
}

}  // namespace velmar::mcp
