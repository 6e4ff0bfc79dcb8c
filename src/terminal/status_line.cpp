// The live status line: frames built from the clock, a thread that redraws
// them on a fixed beat, and the text of stderr passed above the line.
#include "terminal/status_line.h"

#include "platform/utf8.h"

namespace velmar::terminal {

namespace {

// Carriage return and erase to the end of the line: the cursor is back at
// the start of an empty bottom line.
constexpr std::string_view kErase = "\r\x1b[K";
constexpr std::string_view kSpinner = "-\\|/";
constexpr size_t kDefaultColumns = 80;

}  // namespace

bool WantsStatusLine(const TerminalInfo& t, const platform::Environment& env) {
  const std::string term = env.Value("TERM");
  return t.ErrIsTerminal && !term.empty() && term != "dumb";
}

std::string formatElapsed(std::chrono::seconds elapsed) {
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (h > 0) return std::to_string(h) + "h" + two(m) + "m" + two(s) + "s";
  if (m > 0) return std::to_string(m) + "m" + two(s) + "s";
  return std::to_string(s) + "s";
}

std::string statusText(size_t frame, std::chrono::seconds elapsed, const StatusFields& f,
                       size_t columns) {
  const size_t width = (columns == 0 ? kDefaultColumns : columns) - 1;
  constexpr std::string_view kSep = " · ";
  std::string head = "[velmar] ";
  head += kSpinner[frame % kSpinner.size()];
  head += " " + formatElapsed(elapsed);
  const std::string count = "证据 " + std::to_string(f.Evidences);
  const std::string phase = f.Phase.empty() && f.Phases == 0 ? "等待服务端" : f.Phase;
  const size_t fixed = platform::DisplayWidth(head) + 2 * platform::DisplayWidth(kSep) +
                       platform::DisplayWidth(count);
  std::string text = head;
  text += kSep;
  if (fixed + platform::DisplayWidth(phase) <= width) {
    text += phase;
    text += kSep;
  } else if (fixed + 2 <= width) {
    // At least one column of the phase shows before the ellipsis that says it
    // goes on.
    text += platform::CutToWidth(phase, width - fixed);
    text += kSep;
  }
  text += count;
  return std::string(platform::FitWidth(text, width));
}

StatusLine::StatusLine(platform::Writer& term, const platform::Clock& clock, size_t columns)
    : term_(term), clock_(clock), columns_(columns), start_(clock.Now()) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    drawLocked("");
  }
  thread_ = std::thread([this] { loop(); });
}

StatusLine::~StatusLine() { Close(); }

void StatusLine::Update(const StatusFields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || f == fields_) return;
  fields_ = f;
  drawLocked("");
}

void StatusLine::Write(std::string_view text) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) {
    lock.unlock();
    term_.Write(text);
    return;
  }
  const size_t end = text.rfind('\n');
  if (end == std::string_view::npos) {
    pending_.append(text);
    return;
  }
  std::string lines = std::move(pending_);
  lines.append(text.substr(0, end + 1));
  pending_.assign(text.substr(end + 1));
  drawLocked(lines);
}

void StatusLine::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  term_.Write(std::string(kErase) + pending_);
  pending_.clear();
}

void StatusLine::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The next beat after now, counted from the start: a late wake-up skips
    // the beats it missed instead of drawing them all at once.
    const auto since = clock_.Now() - start_;
    const auto next = start_ + (since / kTick + 1) * kTick;
    if (clock_.WaitUntil(lock, cv_, next, [this] { return closed_; })) return;
    drawLocked("");
  }
}

void StatusLine::drawLocked(std::string_view lines) {
  const auto since = clock_.Now() - start_;
  const auto frame = static_cast<size_t>(since / kTick);
  std::string out(kErase);
  out.append(lines);
  out +=
      statusText(frame, std::chrono::duration_cast<std::chrono::seconds>(since), fields_, columns_);
  term_.Write(out);
}

}  // namespace velmar::terminal
