// Tests of the live status line: the frame text, the redraw on a fake clock
// without any event, lines passed above the line, and the erase at the end.
#include "terminal/status_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace velmar::terminal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks the one-line terminal display at two levels: pure functions that decide and format, run
// over case tables, then a live line run on a fake clock. The live tests share the Shown fixture,
// which collects the terminal output in a string, so timing and byte order can be compared
// exactly. Time moves only through advance(), which keeps the test in step with the line's drawing
// thread. The erase sequence below is a carriage return plus the ANSI clear to the end of the
// line, and the fixture splits the output on it.
constexpr const char* kErase = "\r\x1b[K";

TEST(StatusLineTest, WantedOnlyOnACapableTerminal) {
  const struct {
    const char* Name;
    bool Terminal;
    // nullopt leaves TERM unset, which is a separate case from TERM set to an empty string; both
    // must refuse the line.
    std::optional<std::string> Term;
    bool Want;
  } cases[] = {
      {"terminal", true, "xterm-256color", true},
      {"not a terminal", false, "xterm", false},
      {"dumb terminal", true, "dumb", false},
      {"no TERM", true, std::nullopt, false},
      {"empty TERM", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Built anew for each case so that a TERM set by one row can't leak into the "no TERM" row.
    platform::MapEnvironment env;
    if (c.Term) env.Set("TERM", *c.Term);
    EXPECT_EQ(WantsStatusLine({c.Terminal, 80}, env), c.Want);
  }
}

// Smaller units are zero-padded once a larger one is shown: 3725 = 3600 + 2*60 + 5 gives 1h02m05s.
// Negative time clamps to 0s.
TEST(StatusLineTest, ElapsedTime) {
  const struct {
    long long Sec;
    const char* Want;
  } cases[] = {{0, "0s"},          {7, "7s"},          {59, "59s"},
               {60, "1m00s"},      {65, "1m05s"},      {3599, "59m59s"},
               {3600, "1h00m00s"}, {3725, "1h02m05s"}, {-3, "0s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sec);
    EXPECT_EQ(formatElapsed(seconds(c.Sec)), c.Want);
  }
}

// The text may fill at most one column less than the width. At 80 columns the prefix takes 16, the
// ellipsis 1 and the evidence tail 10, which leaves 79 - 27 = 52 for the phase. With wide
// characters at 40, six of them make 38 columns and a seventh would make 40, over the limit of 39.
// At 20 the phase is dropped and the rest is cut with no ellipsis.
TEST(StatusLineTest, FrameText) {
  const std::string longPhase(200, 'x');
  const struct {
    const char* Name;
    size_t Frame;
    long long Sec;
    // The optional third number tells an empty phase that has begun (1, drawn blank) from none yet
    // (0, drawn as the waiting text).
    StatusFields Fields;
    size_t Columns;
    std::string Want;
  } cases[] = {
      {"waiting", 0, 0, {"", 0}, 80, "[velmar] - 0s · 等待服务端 · 证据 0"},
      {"a phase that cleans to nothing", 0, 0, {"", 0, 1}, 80, "[velmar] - 0s ·  · 证据 0"},
      {"phase and count", 1, 65, {"强推理", 3}, 80, "[velmar] \\ 1m05s · 强推理 · 证据 3"},
      {"spinner turns over", 4, 7, {"a", 0}, 80, "[velmar] - 7s · a · 证据 0"},
      {"unknown width counts as 80",
       2,
       7,
       {longPhase, 12},
       0,
       "[velmar] | 7s · " + std::string(52, 'x') + "… · 证据 12"},
      {"long phase cut to the width",
       3,
       7,
       {longPhase, 1},
       40,
       "[velmar] / 7s · " + std::string(13, 'x') + "… · 证据 1"},
      {"wide characters count two",
       0,
       1,
       {"规划检索规划检索", 0},
       40,
       "[velmar] - 1s · 规划检索规划… · 证据 0"},
      {"too narrow for the phase", 0, 1, {"abc", 0}, 20, "[velmar] - 1s · 证"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string got = statusText(c.Frame, seconds(c.Sec), c.Fields, c.Columns);
    EXPECT_EQ(got, c.Want);
    EXPECT_LE(platform::DisplayWidth(got), (c.Columns == 0 ? 80 : c.Columns) - 1);
  }
}

// A status line on a fake clock writing to a string.
struct Shown {
  platform::FakeClock Clock;
  platform::StringWriter Term;
  // Declared last because it is built from Term and Clock: members are constructed in order and
  // destroyed in reverse, so both outlive the line.
  StatusLine Line{Term, Clock, 80};

  // Moves time on and waits until the line's thread has drawn what it asked.
  void advance(milliseconds d) {
    // The thread must already be waiting on the clock, or the step could pass before it sets its
    // deadline. The second wait returns once it has drawn and gone back to waiting. A failed
    // ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(Clock.AwaitWaiters(1));
    Clock.Advance(d);
    ASSERT_TRUE(Clock.AwaitWaiters(1));
  }
  // The writes so far, each the erase sequence and what follows it.
  std::vector<std::string> frames() const {
    std::vector<std::string> out;
    for (const std::string& part : platform::Split(Term.Text(), kErase)) {
      // Output that begins with the erase sequence yields an empty first part, dropped here along
      // with any erase that nothing follows.
      if (!part.empty()) out.push_back(part);
    }
    return out;
  }
};

TEST(StatusLineTest, RedrawsAsTimePassesWithoutEvents) {
  Shown s;
  // Read without any wait, so the first frame has to be written by the time the constructor
  // returns.
  EXPECT_EQ(s.frames(), std::vector<std::string>{"[velmar] - 0s · 等待服务端 · 证据 0"});
  s.advance(milliseconds(250));
  s.advance(milliseconds(750));
  // The spinner follows elapsed time, not the number of draws: at 250 ms a beat, 65 s is beat 260,
  // and 260 % 4 = 0 gives "-".
  s.advance(seconds(64));  // a late wake-up draws once, not once per missed beat
  EXPECT_EQ(s.frames(), (std::vector<std::string>{
                            "[velmar] - 0s · 等待服务端 · 证据 0",
                            "[velmar] \\ 0s · 等待服务端 · 证据 0",
                            "[velmar] - 1s · 等待服务端 · 证据 0",
                            "[velmar] - 1m05s · 等待服务端 · 证据 0",
                        }));
  // rfind from position 0 can match only at the start, so this is a prefix test. frames() alone
  // would not notice a missing first erase.
  EXPECT_EQ(s.Term.Text().rfind(kErase, 0), 0u) << "every write starts at the line's start";
}

// The clock never moves here, so each extra frame comes from an Update call and the time stays at
// 0s.
TEST(StatusLineTest, UpdateRedrawsAtOnceAndOnlyOnChange) {
  Shown s;
  s.Line.Update({"弱检索", 0});
  s.Line.Update({"弱检索", 0});
  s.Line.Update({"弱检索", 2});
  EXPECT_EQ(s.frames(), (std::vector<std::string>{
                            "[velmar] - 0s · 等待服务端 · 证据 0",
                            "[velmar] - 0s · 弱检索 · 证据 0",
                            "[velmar] - 0s · 弱检索 · 证据 2",
                        }));
}

// The third number takes part in the change check: going from 1 to 2 redraws identical text, while
// repeating 2 draws nothing.
TEST(StatusLineTest, ANewPhaseRedrawsEvenWhenItReadsTheSame) {
  Shown s;
  s.Line.Update({"弱检索", 0, 1});
  s.Line.Update({"弱检索", 0, 2});
  s.Line.Update({"弱检索", 0, 2});
  s.Line.Update({"", 0, 3});
  EXPECT_EQ(s.frames(), (std::vector<std::string>{
                            "[velmar] - 0s · 等待服务端 · 证据 0",
                            "[velmar] - 0s · 弱检索 · 证据 0",
                            "[velmar] - 0s · 弱检索 · 证据 0",
                            "[velmar] - 0s ·  · 证据 0",
                        }));
}

TEST(StatusLineTest, LinesGoAboveAndTheLineIsErasedAtTheEnd) {
  Shown s;
  s.Line.Write("[velmar] job_id: j1\n");
  s.Line.Write("[velmar] 规划检索.");  // an open progress line waits for its end
  s.Line.Write(".");
  // Completes the held line and a second one, then opens a third. Both finished lines go out under
  // a single erase and are followed by one frame.
  s.Line.Write("\n[velmar]   evidence: 1\n[velmar] 强推理.");
  s.Line.Close();
  // A second Close must add no output.
  s.Line.Close();
  s.Line.Write("[velmar] after\n");
  const std::string frame = "[velmar] - 0s · 等待服务端 · 证据 0";
  // Close erases the frame and flushes the open text without adding a newline, so the later Write,
  // passed straight through with no erase or frame, lands right behind it.
  EXPECT_EQ(s.Term.Text(), std::string(kErase) + frame +                                   //
                               kErase + "[velmar] job_id: j1\n" + frame +                  //
                               kErase + "[velmar] 规划检索..\n[velmar]   evidence: 1\n" +  //
                               frame +                                                     //
                               kErase + "[velmar] 强推理." + "[velmar] after\n");
}

}  // namespace
}  // namespace velmar::terminal
