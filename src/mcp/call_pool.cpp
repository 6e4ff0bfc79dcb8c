// The call pool: a thread per call, bounded by what the descriptor limit
// leaves; the bookkeeping of running calls under one lock.
#include "mcp/call_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>

#include "outcome/note.h"

namespace velmar::mcp {

namespace {

// Calls that may run at once, each on a thread with its own connection; and
// what one of them may hold in descriptors at most (its cancellation pipe,
// sockets and the transfer library's own), beside those the process keeps.
constexpr int64_t kMaxCalls = 16;
constexpr int64_t kFdsPerCall = 8;
constexpr int64_t kReservedFds = 24;

// How many calls the open-file limit has room for.
int64_t descriptorRoom() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 2 * kMaxCalls;
  int64_t spare = static_cast<int64_t>(r.rlim_cur) - kReservedFds;
  return std::max<int64_t>(spare / kFdsPerCall, 0);
}

}  // namespace

int64_t callLimit() { return std::min(descriptorRoom(), kMaxCalls); }

int64_t taskLimit() { return std::clamp<int64_t>(descriptorRoom() - callLimit(), 0, kMaxCalls); }

std::optional<Refusal> CallPool::spawn(const std::string& id, Work work) {
  if (maxCalls_ == 0) {
    return Refusal{ErrorCode::LocalResource,
                   "Local resource exhausted: the open-file limit leaves no room for a call"};
  }
  auto call = std::make_shared<RunningCall>();
  if (call->Stop.WakeFd() < 0) {
    return Refusal{ErrorCode::LocalResource,
                   "Local resource exhausted: no file descriptor left; retry once calls have "
                   "ended"};
  }
  std::lock_guard<std::mutex> lock(mu_);
  joinFinished();
  if (static_cast<int64_t>(running_.size()) - detached_ >= maxCalls_) {
    return Refusal{ErrorCode::Busy, "Server busy: " + std::to_string(maxCalls_) +
                                        " calls are in flight; retry once one has been answered"};
  }
  calls_[id] = call;
  running_.insert(call);
  try {
    threads_.emplace_back([self = shared_from_this(), id, call, work = std::move(work)] {
      self->finish(id, call, work(call));
    });
  } catch (const std::system_error&) {
    calls_.erase(id);
    running_.erase(call);
    return Refusal{
        ErrorCode::LocalResource,
        "Local resource exhausted: no thread could be started; retry once calls have ended"};
  }
  return std::nullopt;
}

bool CallPool::inFlight(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.count(id) != 0;
}

void CallPool::cancel(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(id);
  if (it == calls_.end()) return;  // already answered, or never known
  it->second->Cancelled = true;
  it->second->Stop.Cancel();
}

CallPool::Detach CallPool::detach(const std::string& id, const std::shared_ptr<RunningCall>& call) {
  std::lock_guard<std::mutex> lock(mu_);
  if (call->Cancelled) return Detach::Cancelled;
  if (detached_ >= maxTasks_) return Detach::Full;
  call->Detached = true;
  ++detached_;
  auto it = calls_.find(id);
  if (it != calls_.end() && it->second == call) calls_.erase(it);
  return Detach::Done;
}

void CallPool::shutdown(std::chrono::steady_clock::duration grace, platform::Writer& err) {
  std::unique_lock<std::mutex> lock(mu_);
  for (const auto& call : running_) {
    call->Stop.Cancel();
  }
  const bool ended = idle_.wait_for(lock, grace, [this] { return running_.empty(); });
  if (!ended) {
    outcome::Note(err, outcome::CleanText::Own("mcp: " + std::to_string(running_.size()) +
                                               " 个调用未及时结束，直接退出"));
  }
  std::vector<std::thread> threads = std::move(threads_);
  lock.unlock();
  // Joined, none is still tearing its thread down when the process exits.
  for (auto& t : threads) {
    if (ended) {
      t.join();
    } else {
      t.detach();
    }
  }
}

void CallPool::finish(const std::string& id, const std::shared_ptr<RunningCall>& call,
                      const Answer& answer) {
  bool silent = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // After a detach the id may name a newer call.
    auto it = calls_.find(id);
    if (it != calls_.end() && it->second == call) calls_.erase(it);
    silent = call->Cancelled || call->Detached;
  }
  if (!silent && answer) answer();
  std::lock_guard<std::mutex> lock(mu_);
  running_.erase(call);
  if (call->Detached) --detached_;
  finished_.push_back(std::this_thread::get_id());
  idle_.notify_all();
}

// Each ended thread has at most its return left to run. Called with mu_ held.
void CallPool::joinFinished() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto done = std::find(finished_.begin(), finished_.end(), it->get_id());
    if (done == finished_.end()) {
      ++it;
      continue;
    }
    finished_.erase(done);
    it->join();
    it = threads_.erase(it);
  }
}

}  // namespace velmar::mcp
