// The live status line of a long wait on a terminal: one line at the bottom
// with a spinner, the time since the start, the current phase and the
// evidence count, redrawn in place at least once a second. Whole lines
// written through it go out above it, so the progress text reads as it would
// without the line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/writer.h"

namespace velmar::terminal {

// What stderr (and stdout) are, as the entry point found them.
struct TerminalInfo {
  bool ErrIsTerminal = false;
  size_t Columns = 0;  // of the terminal; 0 when unknown
  bool OutIsTerminal = false;
};

// Whether a status line belongs on stderr: a terminal that can move its
// cursor (TERM set and not "dumb").
bool WantsStatusLine(const TerminalInfo& t, const platform::Environment& env);

// What the line shows besides the time.
struct StatusFields {
  // Already cleaned for display; empty before the first phase shows a
  // waiting text, after it an empty phase.
  std::string Phase;
  size_t Evidences = 0;
  // How many phases have begun: a new one redraws the line even when its
  // text reads as the one before.
  size_t Phases = 0;
  bool operator==(const StatusFields&) const = default;
};

// "7s", "1m05s", "2h03m07s".
std::string formatElapsed(std::chrono::seconds elapsed);

// The text of one frame, without the cursor controls, cut to fit in
// columns - 1 terminal columns (wide characters count two) so that it never
// wraps: "[velmar] <spinner> <elapsed> · <phase> · 证据 <n>".
std::string statusText(size_t frame, std::chrono::seconds elapsed, const StatusFields& f,
                       size_t columns);

class StatusLine : public platform::Writer {
 public:
  // The line is redrawn every kTick of clock.
  static constexpr std::chrono::milliseconds kTick{250};

  // Draws the line on term at once and starts the thread that redraws it;
  // the elapsed time counts from now. columns 0 stands for 80.
  StatusLine(platform::Writer& term, const platform::Clock& clock, size_t columns);
  ~StatusLine() override;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Shows f from now on, redrawing at once when it changed. Safe from any
  // thread; the plug for a loop that reports its progress.
  void Update(const StatusFields& f);

  // Text for stderr. Whole lines go out above the status line in the same
  // write that redraws it; an unfinished line waits for its end (or Close).
  // After Close, text passes straight through.
  void Write(std::string_view text) override;
  bool Failed() const override { return term_.Failed(); }

  // Stops the redrawing, erases the line and writes out an unfinished line.
  // Further calls do nothing.
  void Close();

 private:
  void loop();
  // The erase sequence, then lines, then the current frame; mu_ held.
  void drawLocked(std::string_view lines);

  platform::Writer& term_;
  const platform::Clock& clock_;
  const size_t columns_;
  const platform::Clock::TimePoint start_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  StatusFields fields_;
  std::string pending_;  // the unfinished line held back
  std::thread thread_;   // last: starts after everything above is ready
};

}  // namespace velmar::terminal
