// Tests of the HTTP-date parser: its three forms and what is no date.
#include "platform/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmar::platform {
namespace {

// Runs a table of texts through ParseHTTPDate and compares each result with the Unix time it
// should name, or with nullopt for text that must be refused. One instant, 784111777, is written
// in all three forms, so a form that misreads a field gives a different number.
TEST(ParseHTTPDate, TheThreeFormsAndWhatIsNoDate) {
  const struct {
    const char* Name;
    std::string In;
    // The epoch row expects 0, which the comparison of optionals keeps apart from nullopt.
    std::optional<int64_t> Want;
  } cases[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"RFC 850, last century", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"RFC 850, year before 70 is 20xx", "Tuesday, 31-Dec-69 23:59:59 GMT", 3155759999},
      {"asctime, one-digit day", "Sun Nov  6 08:49:37 1994", 784111777},
      {"asctime, two-digit day", "Wed Oct 21 07:28:00 2026", 1792567680},
      {"leap day", "Tue, 29 Feb 2028 00:00:00 GMT", 1835395200},
      {"the epoch", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"empty", "", std::nullopt},
      {"seconds are no date", "120", std::nullopt},
      {"zone other than GMT", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"unknown month", "Sun, 06 Noc 1994 08:49:37 GMT", std::nullopt},
      {"day zero", "Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"minute 60", "Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"one-digit day in IMF-fixdate", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"trailing text", "Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"cut short", "Sun, 06 Nov 1994 08:49", std::nullopt},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row; the trace tells which
  // row it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseHTTPDate(c.In), c.Want);
  }
}

}  // namespace
}  // namespace velmar::platform
