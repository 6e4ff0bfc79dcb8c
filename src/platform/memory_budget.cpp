// The shared byte budget: a lock-free take that never overdraws, a wake-up
// for those waiting for bytes, and the shares its holders pass on.
#include "platform/memory_budget.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velmar::platform {

namespace {

// Longest single wait for bytes; bounds how late a deadline or a
// cancellation is noticed.
constexpr std::chrono::milliseconds kWaitSlice{50};

std::chrono::milliseconds sliceOf(const Deadline& until) {
  return std::min(kWaitSlice, std::max(until.Left(), std::chrono::milliseconds{1}));
}

}  // namespace

bool MemoryBudget::Take(size_t n) {
  size_t left = left_.load();
  do {
    if (n > left) return false;
  } while (!left_.compare_exchange_weak(left, left - n));
  if (parent_ && !parent_->Take(n)) {
    left_.fetch_add(n);
    wake();
    return false;
  }
  return true;
}

void MemoryBudget::Give(size_t n) {
  left_.fetch_add(n);
  if (parent_) parent_->Give(n);
  wake();
}

void MemoryBudget::wake() {
  // Taking the lock orders the notice after a counted waiter's wait began;
  // one that counted itself just too late sleeps one slice at most.
  if (waiters_.load() == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  given_.notify_all();
}

size_t MemoryBudget::Most() const { return parent_ ? std::min(total_, parent_->Most()) : total_; }

void MemoryBudget::AwaitGive(std::chrono::milliseconds slice) {
  // Bytes given back to a parent wake only the parent's waiters: the slice
  // bounds how long a part's waiter sleeps through them.
  std::unique_lock<std::mutex> lock(mu_);
  waiters_.fetch_add(1);
  given_.wait_for(lock, slice);
  waiters_.fetch_sub(1);
}

bool MemoryBudget::TakeGrowTurn(const Deadline& until, const Cancellation* ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  waiters_.fetch_add(1);
  while (turnTaken_) {
    if (until.Passed() || (ctx != nullptr && ctx->Canceled())) {
      waiters_.fetch_sub(1);
      return false;
    }
    given_.wait_for(lock, sliceOf(until));
  }
  waiters_.fetch_sub(1);
  turnTaken_ = true;
  return true;
}

void MemoryBudget::GiveGrowTurn() {
  std::lock_guard<std::mutex> lock(mu_);
  turnTaken_ = false;
  given_.notify_all();
}

std::shared_ptr<MemoryBudget> ProcessBudget() {
  static const auto budget = std::make_shared<MemoryBudget>(kProcessBudgetBytes);
  return budget;
}

MemoryShare::MemoryShare(MemoryShare&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}

MemoryShare& MemoryShare::operator=(MemoryShare&& other) noexcept {
  if (this != &other) {
    Reset();
    budget_ = std::move(other.budget_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool MemoryShare::Cover(size_t n, size_t step) {
  if (n <= held_ || !budget_) return true;
  const size_t missing = n - held_;
  const size_t rounded =
      step > 1 && missing <= SIZE_MAX - step ? (missing + step - 1) / step * step : missing;
  if (budget_->Take(rounded)) {
    held_ += rounded;
    return true;
  }
  if (rounded != missing && budget_->Take(missing)) {
    held_ += missing;
    return true;
  }
  return false;
}

Covered MemoryShare::CoverWaiting(size_t n, size_t step, const MemoryWait& w) {
  if (Cover(n, step)) return Covered::Yes;
  if (n > budget_->Most()) return Covered::Never;
  for (;;) {
    if (w.Ctx != nullptr && w.Ctx->Canceled()) return Covered::Canceled;
    if (w.Until.Passed()) return Covered::TimedOut;
    budget_->AwaitGive(sliceOf(w.Until));
    if (Cover(n, step)) return Covered::Yes;
  }
}

size_t MemoryShare::MoveTo(MemoryShare& to, size_t n) {
  if (to.budget_ != budget_ || &to == this) return 0;
  const size_t moved = std::min(n, held_);
  held_ -= moved;
  to.held_ += moved;
  return moved;
}

void MemoryShare::Reset() {
  if (budget_ && held_ > 0) budget_->Give(held_);
  held_ = 0;
}

}  // namespace velmar::platform
