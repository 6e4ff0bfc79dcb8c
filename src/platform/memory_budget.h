// A budget of bytes that one or several holders draw from, so that what a
// process keeps in memory (kept evidence, events being read, reply buffers)
// has one bound however many streams or calls share it. Safe to share across
// threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/cancellation.h"
#include "platform/deadline.h"

namespace velmar::platform {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t bytes) : total_(bytes), left_(bytes) {}
  // A part of parent: at most bytes of it, and every byte taken here is
  // taken from parent too.
  MemoryBudget(size_t bytes, std::shared_ptr<MemoryBudget> parent)
      : total_(bytes), left_(bytes), parent_(std::move(parent)) {}
  // Takes n bytes; false, taking nothing, when fewer are left.
  bool Take(size_t n);
  // Gives back n bytes taken before, and wakes those waiting for them.
  void Give(size_t n);
  size_t Total() const { return total_; }
  size_t Left() const { return left_.load(); }
  // The most one holder could ever take: Total, or less when the parent's
  // is smaller.
  size_t Most() const;

  // Blocks until some bytes have been given back (here or to a parent) or
  // for at most a slice of time; the plug for a holder that waits.
  void AwaitGive(std::chrono::milliseconds slice);

  // One holder at a time may grow a buffer of unknown final size while it
  // waits for bytes, so that two such holders never wait on each other.
  // Takes the turn, waiting as AwaitGive does while another has it; false
  // once until has passed or ctx is cancelled (it may be null).
  bool TakeGrowTurn(const Deadline& until, const Cancellation* ctx);
  void GiveGrowTurn();

 private:
  void wake();
  const size_t total_;
  std::atomic<size_t> left_;
  const std::shared_ptr<MemoryBudget> parent_;
  std::atomic<int> waiters_{0};
  std::mutex mu_;
  std::condition_variable given_;
  bool turnTaken_ = false;  // under mu_
};

// The budget of the whole process: room for what the streams of a query or
// of an MCP server keep (a part of it, see query::kFragmentBudgetBytes)
// beside the largest reply a client accepts, and for small replies (error
// bodies, short records) beside both. Made on first use.
inline constexpr size_t kProcessBudgetBytes = (size_t{512} + 32) << 20;
std::shared_ptr<MemoryBudget> ProcessBudget();

// How long a holder may wait for bytes: until the deadline passes or ctx
// (which may be null) is cancelled.
struct MemoryWait {
  Deadline Until{};
  const Cancellation* Ctx = nullptr;
};

// What a wait for bytes came to.
enum class Covered {
  Yes,       // the bytes are held
  Never,     // more than the budget could ever grant
  TimedOut,  // the deadline passed first
  Canceled,  // the cancellation came first
};

// Bytes one holder has taken from a budget, given back when it is destroyed
// or reset. Moving a share, or moving bytes from one share to another, hands
// them over without touching the budget, so a buffer's bytes are counted once
// as they pass from one owner to the next. Not itself shared across threads.
class MemoryShare {
 public:
  // Holds nothing and counts nothing: Cover always succeeds.
  MemoryShare() = default;
  explicit MemoryShare(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}
  ~MemoryShare() { Reset(); }
  MemoryShare(MemoryShare&& other) noexcept;
  MemoryShare& operator=(MemoryShare&& other) noexcept;
  MemoryShare(const MemoryShare&) = delete;
  MemoryShare& operator=(const MemoryShare&) = delete;

  // Makes the share hold at least n bytes. What is missing is taken rounded
  // up to a multiple of step, or exactly when a whole step no longer fits;
  // false, taking nothing, when the budget cannot cover n. Never waits.
  bool Cover(size_t n, size_t step = 1);
  // Cover, waiting for bytes that other holders give back as long as w
  // allows. Never when n is beyond what the budget could ever grant; what
  // the share held before is kept whatever the answer.
  Covered CoverWaiting(size_t n, size_t step, const MemoryWait& w);
  // Hands up to n of the bytes held over to to, which must draw from the
  // same budget; returns how many it handed over (none when the budgets
  // differ).
  size_t MoveTo(MemoryShare& to, size_t n);
  // Gives back everything held.
  void Reset();
  size_t Held() const { return held_; }
  // Whether it draws from a budget at all.
  bool Counted() const { return budget_ != nullptr; }
  const MemoryBudget* Budget() const { return budget_.get(); }
  const std::shared_ptr<MemoryBudget>& Shared() const { return budget_; }

 private:
  std::shared_ptr<MemoryBudget> budget_;
  size_t held_ = 0;
};

}  // namespace velmar::platform
