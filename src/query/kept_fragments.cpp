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
  const size_t half = (SIZE_MAX - 2) / 2;
  return 2 * std::min(maxBytes, half) + 2;
}

}  // namespace

KeptFragments::KeptFragments(size_t maxBytes)
    : KeptFragments(std::make_shared<platform::MemoryBudget>(maxBytes)) {}

KeptFragments::KeptFragments(std::shared_ptr<platform::MemoryBudget> budget)
    : budget_(std::move(budget)), text_(capacityFor(budget_ ? budget_->Total() : 0)) {}

KeptFragments::~KeptFragments() { release(); }

KeptFragments::KeptFragments(KeptFragments&& other) noexcept
    : budget_(std::move(other.budget_)),
      text_(std::move(other.text_)),
      bytes_(std::exchange(other.bytes_, 0)),
      count_(std::exchange(other.count_, 0)),
      dropped_(std::exchange(other.dropped_, 0)) {}

KeptFragments& KeptFragments::operator=(KeptFragments&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    text_ = std::move(other.text_);
    bytes_ = std::exchange(other.bytes_, 0);
    count_ = std::exchange(other.count_, 0);
    dropped_ = std::exchange(other.dropped_, 0);
  }
  return *this;
}

void KeptFragments::release() {
  if (budget_ && bytes_ > 0) budget_->Give(bytes_);
  bytes_ = 0;
}

bool KeptFragments::Add(std::string_view fragment) {
  if (fragment.empty()) return false;
  if (dropped_ > 0 || !budget_ || !budget_->Take(fragment.size())) {
    ++dropped_;
    return false;
  }
  if (count_ == 0) {
    (void)text_.Append("[");
  } else {
    text_.Shrink(1);  // the closing bracket
    (void)text_.Append(",");
  }
  (void)text_.Append(fragment);
  (void)text_.Append("]");
  bytes_ += fragment.size();
  ++count_;
  return true;
}

}  // namespace velmar::query
