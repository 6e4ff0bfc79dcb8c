// A budget of bytes that one or several holders draw from, so that what a
// process keeps in memory (kept evidence, buffered events) has one bound
// however many streams or calls share it. Safe to share across threads.
#pragma once

#include <atomic>
#include <cstddef>

namespace velmar::platform {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t bytes) : total_(bytes), left_(bytes) {}
  // Takes n bytes; false, taking nothing, when fewer are left.
  bool Take(size_t n);
  // Gives back n bytes taken before.
  void Give(size_t n) { left_.fetch_add(n); }
  size_t Total() const { return total_; }

 private:
  const size_t total_;
  std::atomic<size_t> left_;
};

}  // namespace velmar::platform
