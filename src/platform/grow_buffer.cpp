// GrowBuffer over an anonymous private mapping.
#include "platform/grow_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velmar::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Below this the buffer lives on the heap: a mapping costs system calls that
// a small reply does not repay.
constexpr size_t kMapFrom = size_t{1} << 20;

}  // namespace

GrowBuffer::GrowBuffer(size_t capacity) : capacity_(capacity) {
  if (capacity < kMapFrom) return;
  // Rounded up to whole huge pages; one spare so the start can be aligned.
  const size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
  // The first test catches a capacity so near SIZE_MAX that rounding up wrapped round; the second
  // keeps the spare page from wrapping len. Returning with base_ null but capacity_ set makes
  // Append use the heap.
  if (rounded < capacity || rounded > SIZE_MAX - kHugePage) return;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
  // Most of the range may never be written, so no swap is set aside for it.
  flags |= MAP_NORESERVE;
#endif
  const size_t len = rounded + kHugePage;
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<char*>(p);
  mapped_ = len;
#ifdef MADV_HUGEPAGE
  // Huge pages from the first aligned boundary past two megabytes: a small
  // text stays on ordinary pages, a large one takes few faults.
  const auto misalign = reinterpret_cast<uintptr_t>(base_) % kHugePage;
  // A base 0.5 MiB past a boundary gives 2 + 1.5 = 3.5 MiB, which lands on a boundary again.
  const size_t from = kHugePage + (misalign == 0 ? 0 : kHugePage - misalign);
  if (from < len) (void)madvise(base_ + from, len - from, MADV_HUGEPAGE);
#endif
}

GrowBuffer::GrowBuffer(size_t capacity, std::shared_ptr<MemoryBudget> budget)
    : GrowBuffer(capacity) {
  share_ = MemoryShare(std::move(budget));
}

GrowBuffer::GrowBuffer(size_t capacity, MemoryShare share) : GrowBuffer(capacity) {
  share_ = std::move(share);
}

GrowBuffer::~GrowBuffer() { release(); }

// The source is left empty with capacity 0, and its null base_ keeps its destructor from unmapping
// the range taken here.
GrowBuffer::GrowBuffer(GrowBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      heap_(std::move(other.heap_)),
      heapSize_(std::exchange(other.heapSize_, 0)),
      share_(std::move(other.share_)) {}

GrowBuffer& GrowBuffer::operator=(GrowBuffer&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    heap_ = std::move(other.heap_);
    heapSize_ = std::exchange(other.heapSize_, 0);
    share_ = std::move(other.share_);
  }
  return *this;
}

// Leaves size_ and capacity_ alone, so it suits only the destructor and move assignment, which
// overwrites both.
void GrowBuffer::release() {
  if (base_ != nullptr) munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
  heap_.reset();
  heapSize_ = 0;
  share_.Reset();
}

bool GrowBuffer::Append(std::string_view bytes) {
  // size_ never exceeds capacity_, so the subtraction cannot wrap, as adding the two sizes could.
  if (bytes.size() > capacity_ - size_) return false;
  if (bytes.empty()) return true;
  // Covered before a byte is written, so a refusal leaves the contents as they were.
  if (!share_.Cover(size_ + bytes.size(), kShareStep)) return false;
  if (base_ == nullptr && size_ + bytes.size() > heapSize_) {
    // With 256 bytes allocated and 300 needed this gives 512, or 400 if that is the capacity. The
    // check above keeps the need within capacity_. Growing here moves the bytes, so earlier views
    // go stale.
    const size_t grown =
        std::min(capacity_, std::max({size_ + bytes.size(), 2 * heapSize_, size_t{256}}));
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (size_ > 0) std::memcpy(bigger.get(), heap_.get(), size_);
    heap_ = std::move(bigger);
    heapSize_ = grown;
  }
  std::memcpy(data() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

// Clamped because bytes past capacity_ could never be stored.
bool GrowBuffer::Cover(size_t n) { return share_.Cover(std::min(n, capacity_), kShareStep); }

Covered GrowBuffer::Reserve(size_t n, const MemoryWait& w) {
  return share_.CoverWaiting(std::min(n, capacity_), kShareStep, w);
}

// Only size_ changes: the memory and the share stay held for later appends.
void GrowBuffer::Shrink(size_t n) { size_ -= n < size_ ? n : size_; }

std::string_view GrowBuffer::View() const {
  return size_ == 0 ? std::string_view() : std::string_view(data(), size_);
}

}  // namespace velmar::platform
