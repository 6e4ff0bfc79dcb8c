// The shared byte budget: a lock-free take that never overdraws, and the
// shares its holders pass on.
#include "platform/memory_budget.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velmar::platform {

bool MemoryBudget::Take(size_t n) {
  size_t left = left_.load();
  do {
    if (n > left) return false;
  } while (!left_.compare_exchange_weak(left, left - n));
  return true;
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
