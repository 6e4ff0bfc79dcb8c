// The time limits of one Client's requests, fixed when the client is made and
// shared by Post, Get and the event stream.
#pragma once

#include <chrono>

namespace velmar::client {

// Zero means no limit of the client's own.
struct Limits {
  // The whole connection set-up: name resolution, TCP connect, any proxy
  // tunnel and the TLS handshake (zero: libcurl's default of 300 s).
  std::chrono::milliseconds Connect{30000};
  // The TLS handshake alone, from the TCP connection being up to the
  // connection being secured.
  std::chrono::milliseconds TLSHandshake{10000};
  // From the request about to be sent to the end of the reply's headers.
  std::chrono::milliseconds Header{0};
  // A whole Post or Get, body included; the event stream has none.
  std::chrono::milliseconds Total{0};
};

}  // namespace velmar::client
