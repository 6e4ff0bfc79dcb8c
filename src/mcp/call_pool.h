// The MCP server's call pool: each tools/call and each task read from the
// service runs on a thread of its own, as many at once as the open-file
// limit has room for; a call beyond that is refused, finished threads are
// joined as new calls start, and at the end the running calls are
// cancelled and waited for briefly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp/jsonrpc.h"
#include "platform/cancellation.h"
#include "platform/writer.h"

namespace velmar::mcp {

// One running call.
struct RunningCall {
  // The call's one cancellation: cancelled by every stop of the call from
  // outside (the host's cancel, a task's cancel, shutdown).
  platform::Cancellation Stop;
  // Guarded by the pool's lock: the host cancelled the call; the call was
  // answered while it runs on (it became a task).
  bool Cancelled = false;
  bool Detached = false;
};

// Why a call was not started: the error that answers it.
struct Refusal {
  ErrorCode Code;
  std::string Message;
};

// As many calls as the descriptor limit has room for, at most 16; 0 when it
// has room for none.
int64_t callLimit();
// As many answered calls that run on as tasks as the descriptor limit has
// room for beside callLimit() calls, at most 16.
int64_t taskLimit();

class CallPool : public std::enable_shared_from_this<CallPool> {
 public:
  // What a call answers with, run once its work is done; empty: nothing.
  using Answer = std::function<void()>;
  using Work = std::function<Answer(const std::shared_ptr<RunningCall>&)>;

  // At most maxCalls calls waiting for their answer, and beside them at most
  // maxTasks calls that were answered and run on.
  CallPool(int64_t maxCalls, int64_t maxTasks) : maxCalls_(maxCalls), maxTasks_(maxTasks) {}

  // Runs work on a thread of its own as the call with request id id, and
  // then the answer it returns unless the call was cancelled or detached
  // meanwhile. Refused with ErrorCode::LocalResource when no call fits the open-file
  // limit, no descriptor or no thread is left, and with ErrorCode::Busy while
  // maxCalls are waiting for their answer; detached calls do not count.
  std::optional<Refusal> spawn(const std::string& id, Work work);

  // Whether a call with request id id runs and is still to be answered.
  bool inFlight(const std::string& id);

  // The host's cancellation of request id: its call stops and its answer
  // is dropped. Nothing for an id not in flight.
  void cancel(const std::string& id);

  enum class Detach { Done, Cancelled, Full };
  // Frees request id while call runs on, its answer dropped. Nothing is done
  // when the host has cancelled the call already (Cancelled), or when
  // maxTasks detached calls run (Full): the call is then answered as usual.
  Detach detach(const std::string& id, const std::shared_ptr<RunningCall>& call);

  // Cancels every running call and waits up to grace for all to end. Their
  // answers still go out. The threads that ended are joined; when some did
  // not, err is told how many and the threads are left to the process's
  // exit.
  void shutdown(std::chrono::steady_clock::duration grace, platform::Writer& err);

 private:
  void finish(const std::string& id, const std::shared_ptr<RunningCall>& call,
              const Answer& answer);
  void joinFinished();

  const int64_t maxCalls_;
  const int64_t maxTasks_;
  std::mutex mu_;         // everything below, and the flags of the calls
  int64_t detached_ = 0;  // calls of running_ that were detached
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<RunningCall>> calls_;  // in flight, by request id
  std::set<std::shared_ptr<RunningCall>> running_;             // every call not yet ended
  std::vector<std::thread> threads_;                           // of the calls not yet joined
  std::vector<std::thread::id> finished_;                      // of those that have ended
};

}  // namespace velmar::mcp
