// Bounds on what the client holds of a reply, and the error detail that says
// a bound was reached.
#pragma once

#include <cstddef>

namespace velmar::client {

// Most decoded bytes of a reply that the client holds. No real reply comes
// near them; they keep a hostile or broken service (or a small compressed
// reply that inflates to gigabytes) from filling memory.
struct BodyLimits {
  size_t ErrorBody = size_t{1} << 20;  // body of a non-200 reply
  size_t Reply = size_t{256} << 20;    // whole 200 reply of Post or Get
  size_t Event = size_t{64} << 20;     // one event of a stream (a line or its data)
};

// Detail of an error that ended a transfer because a bound was reached.
struct TooLarge {
  size_t Limit = 0;
};

}  // namespace velmar::client
