// The tasks extension on the server's side: the tasks whose job this process
// streams, the tools/call that becomes one, and the answers to tasks/get,
// tasks/cancel and tasks/update.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "jobs/progress.h"
#include "mcp/call_pool.h"
#include "mcp/era.h"
#include "mcp/job_task.h"
#include "mcp/jsonrpc.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/json/json.h"
#include "service/debug_trace.h"

namespace velmar::mcp {

// A task whose job this process streams, or whose stream the host
// cancelled. Its fields are guarded by the lock of the Tasks that made it.
struct LocalTask {
  TaskRef Ref;
  std::string Phase;
  int64_t Evidences = 0;
  int64_t UpdatedMs = 0;
  bool Cancelled = false;
  std::shared_ptr<RunningCall> Call;  // while the stream runs; null after
  // The query's outcome, once its stream ended in a failure that ends the
  // job: the task's result, whatever the service's record says later.
  std::shared_ptr<const outcome::Outcome> Ended;
};

// Where a task read from the service goes, and what the server calls itself.
struct TaskReads {
  std::string Server;  // the --server value
  const platform::Environment* Env = nullptr;
  service::DebugTrace Debug;
  std::string Version;
};

// The task of ref read from the service: one fetch of its job (as
// velmar_result without a wait), mapped onto the task's status and result.
TaskView readServiceTask(const TaskRef& ref, const TaskReads& reads);

class Tasks : public std::enable_shared_from_this<Tasks> {
 public:
  // Task times are read from clock's wall clock: they are sent to the host.
  Tasks(std::shared_ptr<Output> out, std::shared_ptr<CallPool> pool, const platform::Clock& clock,
        TaskReads reads)
      : out_(std::move(out)), pool_(std::move(pool)), clock_(clock), reads_(std::move(reads)) {}

  // Answers a tasks/ request of a modern era. A task of this process is
  // answered from its table; any other is read from the service on a call
  // of the pool. tasks/update has nothing to update, and a client that has
  // not declared the extension gets ErrorCode::MissingCapability.
  void request(const std::string& id, const std::string& method, const platform::json::Node& params,
               const Era& era);

  // Answers the tools/call id, whose query the service accepted as job, with
  // a task for that job, created now, which call streams on. Null, and no
  // answer, when the host cancelled the call first.
  std::shared_ptr<LocalTask> becomeTask(const std::string& id,
                                        const std::shared_ptr<RunningCall>& call,
                                        const std::string& ticker, const std::string& job,
                                        const Era& era);

  // Notes a step of the query on its task.
  void track(LocalTask& task, const jobs::Progress& p);

  // The task's stream has ended with outcome o. A failure that ends the job
  // (the stream's error event, a job that ended without a result) stays the
  // task's result here; after any other end the task is read from the
  // service, unless the host cancelled it here.
  void streamEnded(LocalTask& task, const std::shared_ptr<const outcome::Outcome>& o);

 private:
  std::shared_ptr<Output> out_;
  std::shared_ptr<CallPool> pool_;
  const platform::Clock& clock_;
  const TaskReads reads_;
  std::mutex mu_;                                            // the table and its tasks
  std::map<std::string, std::shared_ptr<LocalTask>> tasks_;  // by task id
  std::deque<std::string> ended_;  // ids of the tasks kept with their end, oldest first
};

}  // namespace velmar::mcp
