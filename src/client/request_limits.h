// The limits of one Client: the time limits of its requests, fixed when the
// client is made, and the bounds on what it holds of a reply.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "platform/clock.h"

namespace velmar::client {

// The connection set-up and TLS handshake limits of every request, unless a
// shorter limit of the request's own caps them.
inline constexpr std::chrono::milliseconds kConnectLimit{30000};
inline constexpr std::chrono::milliseconds kTLSHandshakeLimit{10000};

// Zero means no limit of the client's own.
struct Limits {
  // The whole connection set-up: name resolution, TCP connect, any proxy
  // tunnel and the TLS handshake (zero: libcurl's default of 300 s).
  std::chrono::milliseconds Connect{kConnectLimit};
  // The TLS handshake alone, from the TCP connection being up to the
  // connection being secured.
  std::chrono::milliseconds TLSHandshake{kTLSHandshakeLimit};
  // From the request about to be sent to the end of the reply's headers.
  std::chrono::milliseconds Header{0};
  // A whole Post or Get, body included; the event stream has none.
  std::chrono::milliseconds Total{0};
  // The clock that TLSHandshake and Header are measured on (null: the
  // monotonic clock). libcurl keeps Connect and Total on its own clock.
  const platform::Clock* Clock = nullptr;
};

// The limits of a client whose every request must be over within limit
// (positive): the connection set-up within kConnectLimit and the TLS
// handshake within kTLSHandshakeLimit, neither beyond limit; the reply's
// headers, and a whole Post or Get, within limit.
inline Limits LimitsFor(std::chrono::milliseconds limit) {
  Limits lim;
  lim.Connect = std::min(kConnectLimit, limit);
  lim.TLSHandshake = std::min(kTLSHandshakeLimit, limit);
  lim.Header = limit;
  lim.Total = limit;
  return lim;
}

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
