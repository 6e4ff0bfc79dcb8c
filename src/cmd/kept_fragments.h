// The evidence fragments of a stream, kept as they arrive and held once, as
// the JSON array text that every output of partial evidence prints.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/grow_buffer.h"

namespace velmar::cmd {

class KeptFragments {
 public:
  KeptFragments() : KeptFragments(0) {}
  // maxBytes bounds the fragments' own bytes; the separators come on top.
  explicit KeptFragments(size_t maxBytes);

  // Appends a fragment (one JSON value), bytes unchanged; returns false,
  // keeping nothing of it, when it is empty or would take the fragments past
  // maxBytes.
  bool Add(std::string_view fragment);
  // "[" + the fragments joined by "," + "]"; "[]" when there are none.
  std::string_view Array() const { return text_.View(); }
  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  size_t MaxBytes() const { return maxBytes_; }

 private:
  platform::GrowBuffer text_;
  size_t maxBytes_;
  size_t bytes_ = 0;  // of the fragments alone
  size_t count_ = 0;
};

}  // namespace velmar::cmd
