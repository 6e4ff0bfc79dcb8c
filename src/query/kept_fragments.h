// The evidence fragments of a stream, kept as they arrive and held once, as
// the JSON array text that every output of partial evidence prints, within a
// budget of bytes that several streams may share.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "client/request_limits.h"
#include "platform/grow_buffer.h"
#include "platform/memory_budget.h"

namespace velmar::query {

// Most bytes of evidence fragments that one query keeps, and that the
// queries of one MCP server keep together.
inline constexpr size_t kFragmentBudgetBytes = size_t{256} << 20;
// The process's budget holds them beside the largest reply a client accepts,
// so a query's own reply never waits for its own evidence.
static_assert(kFragmentBudgetBytes + client::BodyLimits{}.Reply <= platform::kProcessBudgetBytes);

class KeptFragments {
 public:
  // Keeps nothing.
  KeptFragments() = default;
  // Keeps at most maxBytes of fragments, from a budget of its own.
  explicit KeptFragments(size_t maxBytes);
  // Keeps what budget grants; the bytes go back to it when this is destroyed.
  explicit KeptFragments(std::shared_ptr<platform::MemoryBudget> budget);
  ~KeptFragments();
  KeptFragments(KeptFragments&& other) noexcept;
  KeptFragments& operator=(KeptFragments&& other) noexcept;
  KeptFragments(const KeptFragments&) = delete;
  KeptFragments& operator=(const KeptFragments&) = delete;

  // Appends a fragment (one JSON value), bytes unchanged. Returns false when
  // it is empty, or, counting it as dropped, when the budget cannot take it;
  // from the first drop on every later fragment is dropped too, so what is
  // kept is always the stream's first fragments. With from (a share of the
  // same budget that already counts the fragment's bytes, such as the one of
  // the event that brought it), those bytes are handed over from it instead
  // of being taken again.
  bool Add(std::string_view fragment, platform::MemoryShare* from = nullptr);
  // Counts a fragment that was not kept because its bytes could not be held;
  // like a drop in Add, every later fragment is dropped too.
  void Drop() { ++dropped_; }
  // "[" + the fragments joined by "," + "]"; "[]" when there are none.
  std::string_view Array() const { return text_.Empty() ? "[]" : text_.View(); }
  size_t Count() const { return count_; }
  size_t Dropped() const { return dropped_; }
  bool Empty() const { return count_ == 0; }
  // The budget's size in bytes (0 when there is none).
  size_t BudgetBytes() const { return kept_.Budget() ? kept_.Budget()->Total() : 0; }

 private:
  platform::MemoryShare kept_;  // of the fragments alone
  platform::GrowBuffer text_;
  size_t count_ = 0;
  size_t dropped_ = 0;
};

}  // namespace velmar::query
