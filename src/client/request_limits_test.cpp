// Tests of the one timeout model for a request bounded by a single limit.
#include "client/request_limits.h"

#include <gtest/gtest.h>

namespace velmar::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The five limits fall below, on, between and above the two caps of LimitsFor, so each min is
// tried on both sides and at equality. At 20 s the set-up follows the limit while the handshake
// stays at its 10 s cap.
TEST(LimitsFor, SetUpAndHandshakeCappedHeadersAndTotalAtTheLimit) {
  const struct {
    const char* Name;
    milliseconds Limit;
    milliseconds Connect, Handshake;
  } cases[] = {
      {"below both caps", milliseconds(1500), milliseconds(1500), milliseconds(1500)},
      {"at the handshake cap", seconds(10), seconds(10), seconds(10)},
      {"between the caps", seconds(20), seconds(20), seconds(10)},
      {"at the set-up cap", seconds(30), seconds(30), seconds(10)},
      {"above both caps", seconds(300), seconds(30), seconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Limits l = LimitsFor(c.Limit);
    EXPECT_EQ(l.Connect, c.Connect);
    EXPECT_EQ(l.TLSHandshake, c.Handshake);
    // Headers and total have no cap: a limit of 300 s reaches both unchanged.
    EXPECT_EQ(l.Header, c.Limit);
    EXPECT_EQ(l.Total, c.Limit);
  }
}

}  // namespace
}  // namespace velmar::client
