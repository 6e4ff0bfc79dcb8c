// KeptFragments: one growing array text, closed after every fragment.
#include "query/kept_fragments.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velmar::query {

namespace {

// Room for maxBytes of fragments, a comma after each (a fragment is at least
// one byte) and the brackets.
size_t capacityFor(size_t maxBytes) {
  // Capping at half keeps the doubling plus 2 from overflowing. For maxBytes 10, ten one-byte
  // fragments need 10 + 9 commas + 2 brackets = 21 bytes, within the 22 returned.
  const size_t half = (SIZE_MAX - 2) / 2;
  return 2 * std::min(maxBytes, half) + 2;
}

}  // namespace

KeptFragments::KeptFragments(size_t maxBytes)
    : KeptFragments(std::make_shared<platform::MemoryBudget>(maxBytes)) {}

// budget moves in the body, not in the initializer list: kept_ is initialized before text_, so
// moving it there would leave capacityFor a null pointer.
KeptFragments::KeptFragments(std::shared_ptr<platform::MemoryBudget> budget)
    : text_(capacityFor(budget ? budget->Total() : 0)) {
  kept_ = platform::MemoryShare(std::move(budget));
}

KeptFragments::~KeptFragments() = default;

KeptFragments::KeptFragments(KeptFragments&& other) noexcept
    : kept_(std::move(other.kept_)),
      text_(std::move(other.text_)),
      count_(std::exchange(other.count_, 0)),
      dropped_(std::exchange(other.dropped_, 0)) {}

KeptFragments& KeptFragments::operator=(KeptFragments&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    kept_ = std::move(other.kept_);
    count_ = std::exchange(other.count_, 0);
    dropped_ = std::exchange(other.dropped_, 0);
  }
  return *this;
}

bool KeptFragments::Add(std::string_view fragment, platform::MemoryShare* from) {
  if (fragment.empty()) return false;
  bool counted = kept_.Counted() && dropped_ == 0;
  if (counted) {
    // Taken before MoveTo can raise Held: with 100 held and a fragment of 20, the goal is 120
    // however much from hands over.
    const size_t want = kept_.Held() + fragment.size();
    const size_t moved = from != nullptr ? from->MoveTo(kept_, fragment.size()) : 0;
    counted = kept_.Cover(want);
    // On refusal, from gets back what it gave.
    if (!counted && moved > 0) (void)kept_.MoveTo(*from, moved);
  }
  if (!counted) {
    ++dropped_;
    return false;
  }
  // The text is a complete array between calls: adding 2 to [1] cuts it to [1 and then appends the
  // comma, the 2 and the bracket.
  if (count_ == 0) {
    (void)text_.Append("[");
  } else {
    text_.Shrink(1);  // the closing bracket
    (void)text_.Append(",");
  }
  (void)text_.Append(fragment);
  (void)text_.Append("]");
  ++count_;
  return true;
}

}  // namespace velmar::query
