// The shared byte budget: a lock-free take that never overdraws.
#include "platform/memory_budget.h"

namespace velmar::platform {

bool MemoryBudget::Take(size_t n) {
  size_t left = left_.load();
  do {
    if (n > left) return false;
  } while (!left_.compare_exchange_weak(left, left - n));
  return true;
}

}  // namespace velmar::platform
