// A byte buffer for large received texts that grows in place: its whole
// capacity is reserved as address space up front and pages are committed
// only as they are written, so appending never copies what it holds. A
// counted buffer holds its bytes' share of a memory budget itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/memory_budget.h"

namespace velmar::platform {

// Holds at most Capacity() bytes. Peak memory is what it holds (rounded up to
// pages), not the two copies a doubling string passes through; past its first
// two megabytes it asks for transparent huge pages where the system has them,
// which spares a large text hundreds of page faults per megabyte. Where
// address space cannot be reserved, and for capacities under a megabyte, it
// keeps its bytes on the heap, growing by doubling. Moving a buffer leaves
// its bytes where they are, so views into it stay valid, and takes its share
// of the budget along.
class GrowBuffer {
 public:
  // The step in which a counted buffer's share grows.
  static constexpr size_t kShareStep = size_t{1} << 20;

  GrowBuffer() = default;
  // Not counted: for a holder that counts the bytes itself.
  explicit GrowBuffer(size_t capacity);
  // Counted: every byte appended is covered by a share of budget first, in
  // steps of kShareStep, and the share goes back when the buffer goes.
  GrowBuffer(size_t capacity, std::shared_ptr<MemoryBudget> budget);
  // Counted, starting with the bytes share already holds.
  GrowBuffer(size_t capacity, MemoryShare share);
  ~GrowBuffer();
  GrowBuffer(GrowBuffer&& other) noexcept;
  GrowBuffer& operator=(GrowBuffer&& other) noexcept;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  // Appends bytes; returns false, and appends nothing, when they do not fit
  // in its capacity or its share cannot cover them without waiting.
  bool Append(std::string_view bytes);
  // Makes the share cover n bytes (at most Capacity()) without waiting;
  // false, taking nothing, when the budget cannot.
  bool Cover(size_t n);
  // Makes the share cover n bytes (at most Capacity()), waiting for bytes
  // of the budget as w allows; Yes at once when not counted.
  Covered Reserve(size_t n, const MemoryWait& w);
  // The bytes its share holds (0 when not counted).
  size_t Held() const { return share_.Held(); }
  // Drops the last n bytes (all of them when n is larger).
  void Shrink(size_t n);
  std::string_view View() const;
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }

 private:
  void release();
  char* data() const { return base_ != nullptr ? base_ : heap_.get(); }
  char* base_ = nullptr;  // the reserved range, or null when heap_ holds the bytes
  size_t mapped_ = 0;     // bytes of the reserved range
  size_t capacity_ = 0;
  size_t size_ = 0;
  std::unique_ptr<char[]> heap_;
  size_t heapSize_ = 0;  // bytes allocated at heap_
  MemoryShare share_;
};

}  // namespace velmar::platform
