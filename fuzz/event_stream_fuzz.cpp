// Fuzz target for the event-stream framing. The first two bytes choose a
// chunking and a handler that fails at some event; the rest is the stream.
// The same bytes must give the same events whether they arrive whole, one
// byte at a time or in the chosen pieces, and a failing handler stops the
// stream right after the event that failed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/event_stream.h"
#include "fuzz_check.h"

namespace {

using velmar::client::EventFramer;
using velmar::platform::Error;
using velmar::platform::Result;

using Events = std::vector<std::pair<std::string, std::string>>;

struct Run {
  Events events;
  bool failed = false;  // the handler's error came back
};

// Feeds stream in pieces whose lengths come from a small generator seeded by
// seed (0: the whole stream at once), then ends it with Finish, or Abandon
// when abandon is set. The handler fails on event number failAt (from 1; 0:
// never).
Run frame(std::string_view stream, unsigned seed, size_t failAt, bool abandon) {
  Run run;
  EventFramer framer([&](const std::string& name, const std::string& data) -> Result<void> {
    run.events.emplace_back(name, data);
    if (run.events.size() == failAt) return Error("stop");
    return {};
  });
  uint32_t state = seed * 2654435761u + 1;
  while (!stream.empty()) {
    size_t n = stream.size();
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      n = 1 + (state >> 16) % (seed % 16 + 1);  // pieces of 1 to 16 bytes
    }
    n = std::min(n, stream.size());
    if (!framer.Feed(stream.substr(0, n))) {
      run.failed = true;
      return run;
    }
    stream.remove_prefix(n);
  }
  run.failed = !(abandon ? framer.Abandon() : framer.Finish());
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned seed = data[0];
  const size_t failAt = data[1] % 8;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Run whole = frame(stream, 0, 0, false);
  for (const auto& [name, value] : whole.events) {
    FUZZ_CHECK(!name.empty() || !value.empty(), "an event with nothing in it was dispatched");
    FUZZ_CHECK(name.find('\n') == std::string::npos, "event name holds a line feed");
    FUZZ_CHECK(name.empty() || (name.front() != ' ' && name.back() != ' '),
               "event name keeps blanks at its ends");
  }
  FUZZ_CHECK(!whole.failed, "the handler never fails, yet an error came back");

  const Run bytewise = frame(stream, 1, 0, false);
  FUZZ_CHECK(bytewise.events == whole.events, "one byte at a time gives other events");
  const Run pieces = frame(stream, seed, 0, false);
  FUZZ_CHECK(pieces.events == whole.events, "chunked input gives other events");

  // Abandoning delivers what Finish does, less at most the pending event.
  const Run abandoned = frame(stream, seed, 0, true);
  FUZZ_CHECK(abandoned.events.size() + 1 >= whole.events.size() &&
                 abandoned.events.size() <= whole.events.size() &&
                 std::equal(abandoned.events.begin(), abandoned.events.end(), whole.events.begin()),
             "abandoned stream is not a prefix of the finished one");

  if (failAt != 0) {
    const Run stopped = frame(stream, seed, failAt, false);
    const size_t want = std::min(failAt, whole.events.size());
    FUZZ_CHECK(stopped.events.size() == want, "events after a failing handler");
    FUZZ_CHECK(stopped.failed == (whole.events.size() >= failAt), "handler error lost");
    FUZZ_CHECK(std::equal(stopped.events.begin(), stopped.events.end(), whole.events.begin()),
               "events before the failure differ");
  }
  return 0;
}
