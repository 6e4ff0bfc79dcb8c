// Tests of the event-stream framing: field rules, dispatch rules, pieces of
// input split anywhere, and the handler's error stopping the stream.
#include "client/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/request_limits.h"

namespace velmar::client {
namespace {

using platform::Error;
using platform::Result;
using Events = std::vector<std::pair<std::string, std::string>>;

// Frames input fed in pieces cut at the given offsets, then finishes.
Events frame(const std::string& input, const std::vector<size_t>& cuts = {}) {
  Events got;
  // Copies name and data: after the handler returns, Dispatch clears name_ and releases data_, so
  // a kept reference would see the next event's bytes.
  EventFramer f([&](const std::string& name, const std::string& data) -> Result<void> {
    got.emplace_back(name, data);
    return {};
  });
  // Cuts must be in rising order and stay within the input, since cut - from is unsigned and would
  // wrap. Two equal cuts feed an empty piece, for which Feed returns without touching its state; a
  // cut at the end leaves an empty last piece.
  size_t from = 0;
  for (size_t cut : cuts) {
    EXPECT_TRUE(f.Feed(std::string_view(input).substr(from, cut - from)));
    from = cut;
  }
  EXPECT_TRUE(f.Feed(std::string_view(input).substr(from)));
  EXPECT_TRUE(f.Finish());
  return got;
}

// Without cuts, lines ending in LF go straight to Line, while a last line without LF waits in
// partial_ until Finish. The LF between values depends on data_ being non-empty: "data: x",
// "data:", "data: y" grows from "x" to "x\n" to "x\n\ny", but an empty first value leaves data_
// empty, so the next one adds no LF.
TEST(EventFramer, LinesAndDispatch) {
  const struct {
    const char* Name;
    std::string In;
    Events Want;
  } cases[] = {
      {"two data lines joined by LF", "data: a\ndata: b\n\n", {{"", "a\nb"}}},
      {"named event", "event: result\ndata: {}\n\n", {{"result", "{}"}}},
      {"name trimmed, CR LF endings", "event:  progress \r\ndata: 1\r\n\r\n", {{"progress", "1"}}},
      {"no space after colon", "data:x\n\n", {{"", "x"}}},
      {"only one leading space removed", "data:  x\n\n", {{"", " x"}}},
      {"tab after colon kept", "data:\tx\n\n", {{"", "\tx"}}},
      {"empty first value adds no LF", "data:\ndata: x\n\n", {{"", "x"}}},
      {"empty middle value keeps its LF", "data: x\ndata:\ndata: y\n\n", {{"", "x\n\ny"}}},
      {"name without data", "event: ping\n\n", {{"ping", ""}}},
      {"blank lines alone dispatch nothing", "\n\n\r\n\n", {}},
      {"empty data value leaves nothing pending", "data:\n\n", {}},
      {"comment alone", ": keep-alive\n\n", {}},
      {"comment between lines of one event", "data: a\n: keep-alive\ndata: b\n\n", {{"", "a\nb"}}},
      {"line of blanks does not end an event", "data: x\n   \ndata: y\n\n", {{"", "x\ny"}}},
      {"last data line without LF delivered once", "data: x", {{"", "x"}}},
      {"last data line with LF but no blank line", "data: x\n", {{"", "x"}}},
      {"later event line replaces the name", "event: a\nevent: b\ndata: 1\n\n", {{"b", "1"}}},
      {"empty event line clears the name", "event: a\nevent:\ndata: 1\n\n", {{"", "1"}}},
      {"name and data emptied after dispatch",
       "event: a\ndata: 1\n\ndata: 2\n\n",
       {{"a", "1"}, {"", "2"}}},
      {"other fields and other letter case ignored",
       "id: 7\nretry: 10\ndata\nDATA: no\nEvent: no\ndata: yes\n\n",
       {{"", "yes"}}},
      {"CR inside a line stays and does not end it",
       "data: a\rb\r\rdata: c\n\n",
       {{"", "a\rb\r\rdata: c"}}},
      {"every trailing CR stripped", "data: x\r\r\n\r\r\n", {{"", "x"}}},
      {"Unicode white space trimmed from the name",
       "event:\xC2\xA0"
       "done\xE3\x80\x80\xE2\x80\xA9\n\n",
       {{"done", ""}}},
      {"invalid UTF-8 is not white space", "event: a\xC2\n\n", {{"a\xC2", ""}}},
      {"data bytes passed through unchecked",
       std::string("data: \xFF\xFE\x00z\n\n", 12),
       {{"", std::string("\xFF\xFE\x00z", 4)}}},
      {"last line of CRs alone ends the event", "data: x\n\r", {{"", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(frame(c.In), c.Want);
  }
}

// A cut can fall inside a field name, between CR and LF, or within the three-byte space before
// "x". None may matter, because a line is stripped, matched and trimmed once its LF or the end of
// input is reached. Cut data lines also pass through PartialLine, which swaps the buffer into
// data_ for an event's first value and falls back to Line for later ones.
TEST(EventFramer, PiecesCutAnywhereGiveTheSameEvents) {
  const std::string stream =
      ": hello\r\nevent: progress\r\ndata: {\"phase\":1}\r\n\r\n"
      "data: a\ndata:  b\n\nevent:\xE2\x80\x80x\n\ndata: tail";
  const Events want = {{"progress", "{\"phase\":1}"}, {"", "a\n b"}, {"x", ""}, {"", "tail"}};
  // Checks the uncut result first; if that is already wrong, the loops below would repeat the same
  // failure for a great many cuts.
  ASSERT_EQ(frame(stream), want);
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); j += 7) {
      SCOPED_TRACE("cut at " + std::to_string(i) + " and " + std::to_string(j));
      EXPECT_EQ(frame(stream, {i, j}), want);
    }
  }
  // One byte per Feed, so an LF also arrives alone and completes a line held in partial_, or is a
  // blank line by itself when nothing is held.
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < stream.size(); ++i) {
    everyByte.push_back(i);
  }
  EXPECT_EQ(frame(stream, everyByte), want);
}

// The stream is 3145747 bytes, so 768 cuts make 769 pieces, the last one 19 bytes: the end of the
// value and both LFs. The line gathers in partial_ and becomes data_ by a swap; its buffer is
// larger than kKeepCapacity, so release frees it after the event instead of clearing it.
TEST(EventFramer, LongLineInSmallPieces) {
  const std::string value(3 << 20, 'v');
  const std::string stream = "event: big\ndata: " + value + "\n\n";
  std::vector<size_t> cuts;
  for (size_t i = 4096; i < stream.size(); i += 4096) {
    cuts.push_back(i);
  }
  EXPECT_EQ(frame(stream, cuts), (Events{{"big", value}}));
}

TEST(EventFramer, HandlerErrorStopsTheStream) {
  const Error stop("stop here");
  int calls = 0;
  EventFramer f([&](const std::string&, const std::string& data) -> Result<void> {
    ++calls;
    if (data == "1") {
      return stop;
    }
    return {};
  });
  // Both events are in one piece: Feed returns on the first error before it moves on, so the
  // second event is not framed and calls stays at 1.
  auto r = f.Feed("data: 1\n\ndata: 2\n\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(stop));
  EXPECT_EQ(calls, 1);

  // The error of the event that Finish dispatches comes back from Finish.
  calls = 0;
  EventFramer g([&](const std::string&, const std::string&) -> Result<void> {
    ++calls;
    return stop;
  });
  // Without an LF the line just waits in partial_, so Feed succeeds and the handler first runs
  // inside Finish.
  ASSERT_TRUE(g.Feed("data: 1"));
  auto fin = g.Finish();
  ASSERT_FALSE(fin);
  EXPECT_TRUE(fin.error().Is(stop));
  EXPECT_EQ(calls, 1);
}

TEST(EventFramer, AbandonHandlesTheLastLineButDeliversNothingPending) {
  Events got;
  auto record = [&](const std::string& name, const std::string& data) -> Result<void> {
    got.emplace_back(name, data);
    return {};
  };
  EventFramer f(record);
  // The first event is dispatched by its blank line. Abandon then adds the unfinished "data: 3" to
  // the pending data, and that event stays undelivered.
  ASSERT_TRUE(f.Feed("data: 1\n\ndata: 2\ndata: 3"));
  EXPECT_TRUE(f.Abandon());
  EXPECT_EQ(got, (Events{{"", "1"}}));

  // A last line of CRs alone is an empty line, so it still dispatches.
  got.clear();
  EventFramer g(record);
  ASSERT_TRUE(g.Feed("data: 2\n\r"));
  EXPECT_TRUE(g.Abandon());
  EXPECT_EQ(got, (Events{{"", "2"}}));
}

// A line or an event's data past the bound stops the framing with an error
// that carries the TooLarge detail; exactly the bound still passes.
TEST(EventFramer, EventBound) {
  const struct {
    const char* Name;
    std::vector<std::string> Pieces;
    bool Ok;
  } cases[] = {
      {"line of exactly the bound", {"data: 1234\n"}, true},
      {"line one past, in pieces", {"data:", " 12345", "\n"}, false},
      {"line without LF past the bound", {"data: 123456"}, false},
      {"data of two lines within", {"data: 1234\n", "data: 1\n"}, true},
      {"data of three lines past", {"data: 1234\n", "data: 1234\n", "data: 1234\n"}, false},
      {"comment lines do not add up", {": 12345678\n", ": 12345678\n", "data: 1\n"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The bound of 11 counts a line's LF: "data: 1234\n" is exactly 11 bytes. In pieces, "data:"
    // and " 12345" fill the 11 and the lone LF is one too many. Data counts one extra byte per
    // value: after two lines data_ holds 9 bytes, and a third needs 9 + 1 + 4 = 14.
    EventFramer f([](const std::string&, const std::string&) -> Result<void> { return {}; }, 11);
    Result<void> r;
    for (const auto& p : c.Pieces) {
      r = f.Feed(p);
      // A further Feed would overwrite r and could hide the error.
      if (!r) break;
    }
    ASSERT_EQ(r.has_value(), c.Ok);
    if (!c.Ok) {
      EXPECT_EQ(r.error().Message(), "read stream: event larger than 11 bytes");
      ASSERT_NE(r.error().As<TooLarge>(), nullptr);
      EXPECT_EQ(r.error().As<TooLarge>()->Limit, 11u);
    }
  }
}

// What the handler saw of each event under a budget: its name, the size of
// its data, whether it was dropped, and the budget's bytes in use meanwhile.
struct Seen {
  std::string Name;
  size_t Size = 0;
  bool Dropped = false;
  size_t InUse = 0;
};

TEST(EventFramer, BudgetCountsTheEventInFlight) {
  constexpr size_t kMiB = size_t{1} << 20;
  // At 3 MiB a value is far past kUncountedEventBytes, so the budget decides whether it is held.
  // The small event stays below that size, where hold agrees before asking the budget, so it
  // arrives whole even with a budget of 0.
  const std::string big(3 * kMiB, 'a');
  const std::string input = "event: big\ndata: " + big + "\n\nevent: small\ndata: s\n\n" +
                            "event: lines\ndata: " + big + "\ndata: " + big + "\n\n";
  const struct {
    const char* Name;
    size_t Budget;
    std::vector<Seen> Want;  // InUse: at least
  } cases[] = {
      {"room for all: each large event is counted while handled",
       32 * kMiB,
       {{"big", big.size(), false, 2 * kMiB},
        {"small", 1, false, 0},
        {"lines", 2 * big.size() + 1, false, 5 * kMiB}}},
      {"room for one line: the second line drops its event, the stream goes on",
       5 * kMiB,
       {{"big", big.size(), false, 2 * kMiB}, {"small", 1, false, 0}, {"lines", 0, true, 0}}},
      {"no room: large events dropped, small ones untouched",
       0,
       {{"big", 0, true, 0}, {"small", 1, false, 0}, {"lines", 0, true, 0}}},
  };
  for (const auto& c : cases) {
    // The two sizes take different paths. Whole lines reach Line, which asks hold for room in
    // data_; small pieces ask for room in partial_ first, and a line that gets none is passed over
    // by skipPiece and endSkippedLine.
    for (size_t piece : {size_t{4096}, input.size()}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      auto budget = std::make_shared<platform::MemoryBudget>(c.Budget);
      EventBudget events(budget);
      std::vector<Seen> seen;
      EventFramer f(
          [&](const std::string& name, const std::string& data) -> Result<void> {
            // Dropped and the bytes in use must be read here, since Dispatch resets both as soon
            // as the handler returns.
            seen.push_back({name, data.size(), events.Dropped, c.Budget - budget->Left()});
            if (events.Dropped) {
              // A lower bound, because the count depends on the path: with no room, "big" counts 3
              // MiB as a whole line but 3 MiB + 6 in pieces, where "data: " is included.
              EXPECT_GE(events.DroppedBytes, 3 * kMiB);
            }
            return {};
          },
          BodyLimits{}.Event, &events);
      for (size_t at = 0; at < input.size(); at += piece) {
        ASSERT_TRUE(f.Feed(std::string_view(input).substr(at, piece)));
      }
      ASSERT_TRUE(f.Finish());
      ASSERT_EQ(seen.size(), c.Want.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].Name, c.Want[i].Name) << i;
        EXPECT_EQ(seen[i].Size, c.Want[i].Size) << i;
        EXPECT_EQ(seen[i].Dropped, c.Want[i].Dropped) << i;
        EXPECT_GE(seen[i].InUse, c.Want[i].InUse) << i;
      }
      // events is still alive here, so the bytes came back through the framer's Reset after the
      // event and not through a destructor.
      EXPECT_EQ(budget->Left(), c.Budget) << "every event's share went back";
    }
  }
}

TEST(EventFramer, HandlerKeepsTheShareOfWhatItKeeps) {
  constexpr size_t kMiB = size_t{1} << 20;
  auto budget = std::make_shared<platform::MemoryBudget>(16 * kMiB);
  EventBudget events(budget);
  platform::MemoryShare kept(budget);
  std::string keptData;
  EventFramer f(
      [&](const std::string&, std::string& data) -> Result<void> {
        // The share is moved before the data, while data.size() still tells how much is kept. The
        // first 64 KiB of an event are not covered by the budget, so for 6 MiB at least 6291456 -
        // 65536 = 6225920 bytes must move. What stays in Held is given back when the handler
        // returns.
        EXPECT_GE(events.Held.MoveTo(kept, data.size()), data.size() - kUncountedEventBytes);
        keptData = std::move(data);
        return {};
      },
      SIZE_MAX, &events);
  ASSERT_TRUE(f.Feed("data: " + std::string(6 * kMiB, 'r') + "\n\n"));
  EXPECT_EQ(keptData.size(), 6 * kMiB);
  EXPECT_EQ(budget->Left(), 16 * kMiB - kept.Held()) << "the kept data is counted once";
  kept.Reset();
  EXPECT_EQ(budget->Left(), 16 * kMiB);
}

// Each line is about 600 KiB and fits the 1 MiB bound. The first is dropped for lack of budget,
// which is no error, and sets droppedBytes_ to 614400. The second raises it by 1 + 614400 to
// 1228801, past 1048576, so the bound applies although nothing is held.
TEST(EventFramer, DroppedEventStillHasItsBound) {
  auto budget = std::make_shared<platform::MemoryBudget>(0);
  EventBudget events(budget);
  EventFramer f([](const std::string&, const std::string&) -> Result<void> { return {}; },
                size_t{1} << 20, &events);
  const std::string line = "data: " + std::string(size_t{600} << 10, 'x') + "\n";
  ASSERT_TRUE(f.Feed(line));
  auto r = f.Feed(line);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<TooLarge>(), nullptr);
}

}  // namespace
}  // namespace velmar::client
