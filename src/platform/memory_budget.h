// A budget of bytes that one or several holders draw from, so that what a
// process keeps in memory (kept evidence, buffered events) has one bound
// however many streams or calls share it. Safe to share across threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace velmar::platform {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t bytes) : total_(bytes), left_(bytes) {}
  // Takes n bytes; false, taking nothing, when fewer are left.
  bool Take(size_t n);
  // Gives back n bytes taken before.
  void Give(size_t n) { left_.fetch_add(n); }
  size_t Total() const { return total_; }
  size_t Left() const { return left_.load(); }

 private:
  const size_t total_;
  std::atomic<size_t> left_;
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

 private:
  std::shared_ptr<MemoryBudget> budget_;
  size_t held_ = 0;
};

}  // namespace velmar::platform
