// KeptFragments: one growing array text, closed after every fragment.
#include "cmd/kept_fragments.h"

#include <algorithm>
#include <cstdint>

namespace velmar::cmd {

namespace {

// Room for maxBytes of fragments, a comma after each (a fragment is at least
// one byte) and the brackets.
size_t capacityFor(size_t maxBytes) {
  const size_t half = (SIZE_MAX - 2) / 2;
  return 2 * std::min(maxBytes, half) + 2;
}

}  // namespace

KeptFragments::KeptFragments(size_t maxBytes) : text_(capacityFor(maxBytes)), maxBytes_(maxBytes) {
  (void)text_.Append("[]");
}

bool KeptFragments::Add(std::string_view fragment) {
  if (fragment.empty() || fragment.size() > maxBytes_ - bytes_) return false;
  text_.Shrink(1);  // the closing bracket
  if (count_ > 0) (void)text_.Append(",");
  (void)text_.Append(fragment);
  (void)text_.Append("]");
  bytes_ += fragment.size();
  ++count_;
  return true;
}

}  // namespace velmar::cmd
