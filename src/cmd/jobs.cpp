// The jobs command: the local job journal, newest first, as a table fitted
// to the terminal or as a JSON array.
#include <algorithm>
#include <charconv>
#include <optional>

#include "cmd/commands.h"
#include "jobs/journal.h"
#include "outcome/failures.h"
#include "outcome/note.h"
#include "outcome/printer.h"
#include "outcome/sanitize.h"
#include "platform/json/write.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace velmar::cmd {
namespace {

// Prints the local job journal for the jobs command. The Run handler checks --limit, resolves the
// journal path, reads it and moves the matching entries into one vector, which goes to jobsJSON or
// jobsTable. Journal trouble becomes a note on err while the command carries on with no entries,
// so a negative limit is the one error outcome built here. Rows keep the order in which the reader
// returned them.
constexpr int64_t kDefaultJobsLimit = 20;

// s as a whole positive decimal number; nullopt for anything else.
std::optional<size_t> positiveNumber(const std::string& s) {
  size_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end check rejects trailing text: from_chars reads 80 out of "80x" but stops before the x.
  // Empty, signed and overflowing text fails through ec, and "0" through the last test.
  if (ec != std::errc() || end != s.data() + s.size() || n == 0) return std::nullopt;
  return n;
}

// Pads by display columns, not bytes, so wide characters still line up: text 4 columns wide padded
// to 10 gets 6 spaces however many bytes it holds. Text already wide enough comes back uncut.
std::string padRight(const std::string& s, size_t width) {
  const size_t w = platform::DisplayWidth(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

// The table: one header line and one line per job. columns: the terminal's
// width (0: not a terminal, nothing is cut).
std::string jobsTable(const std::vector<jobs::JournalEntry>& jobs, size_t columns) {
  struct Row {
    std::string Cells[6];
  };
  std::vector<Row> rows;
  rows.push_back({{"时间", "TICKER", "状态", "证据", "JOB ID", "问题"}});
  for (const auto& e : jobs) {
    // Journal text is sanitized before it reaches a terminal. A negative evidence count means
    // unknown and shows as "-", which keeps it apart from a real 0.
    rows.push_back(
        {{jobs::LocalJournalTime(outcome::SanitizeDetail(e.Time).Str()),
          outcome::SanitizeDetail(e.Ticker).Release(), outcome::SanitizeDetail(e.Status).Release(),
          e.Evidence < 0 ? "-" : std::to_string(e.Evidence),
          outcome::SanitizeDetail(e.JobID).Release(),
          outcome::SanitizeDetail(e.Question).Release()}});
  }
  // The question, cell 5, is left out because it comes last and is cut instead of padded. The
  // header row is measured too, so a column is at least as wide as its title.
  size_t widths[5] = {};
  for (const auto& r : rows) {
    for (size_t c = 0; c < 5; ++c)
      widths[c] = std::max(widths[c], platform::DisplayWidth(r.Cells[c]));
  }
  // Counts the two-space gaps as well. With widths summing to 68, used is 78: a 120-column
  // terminal leaves 42 for the question, while 80 columns gives it the minimum of 8. Comparing
  // before subtracting keeps the unsigned difference from wrapping around.
  size_t used = 0;
  for (size_t w : widths) used += w + 2;
  std::string text;
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < 5; ++c) line += padRight(r.Cells[c], widths[c]) + "  ";
    // The question takes what the terminal has left, and at least a few columns.
    line += columns == 0
                ? r.Cells[5]
                : platform::CutToWidth(r.Cells[5], columns > used + 8 ? columns - used : 8);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// Passes the journal's strings on without SanitizeDetail, unlike the table. A negative evidence
// count and an empty category become null.
std::string jobsJSON(const std::vector<jobs::JournalEntry>& jobs) {
  using platform::json::Value;
  std::vector<Value> items;
  items.reserve(jobs.size());
  for (const auto& e : jobs) {
    items.push_back(Value::Record({
        {"time", e.Time},
        {"ticker", e.Ticker},
        {"status", e.Status},
        {"evidence", e.Evidence < 0 ? Value() : Value(e.Evidence)},
        {"category", e.Category.empty() ? Value() : Value(e.Category)},
        {"job_id", e.JobID},
        {"question", e.Question},
        {"server", e.Server},
    }));
  }
  // If encoding fails the text is an empty array, so the output is still a JSON array ended by a
  // line feed.
  auto text = platform::json::EncodeIndent(Value::Array(std::move(items)));
  return (text ? *text : std::string("[]")) + "\n";
}

}  // namespace

std::unique_ptr<platform::cli::Command> newJobsCommand(const Globals& g) {
  using platform::cli::FlagType;
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "jobs";
  c->Short = "列出本地记录的 query job（最新在前），找回 job_id";
  c->Long =
      "列出本机记录的 query job，最新在前：时间（本地时区）、ticker、状态、证据数、job_id、问题。\n"
      "记录在 $XDG_STATE_HOME/velmar/jobs.jsonl（未设时 ~/.local/state/velmar/jobs.jsonl）；"
      "VELMAR_NO_HISTORY=1 关闭记录。";
  c->ExactArgs = 0;
  c->LocalFlags = {
      {"ticker", FlagType::String, "", "只列该 ticker 的 job"},
      {"limit", FlagType::Int, std::to_string(kDefaultJobsLimit), "最多列出的条数；0 表示全部"},
  };
  c->Example =
      "velmar jobs\n"
      "velmar jobs --ticker AAPL --limit 5\n"
      "velmar --json jobs | jq -r '.[0].job_id'";
  // Captures g by value, so the handler does not depend on the caller's Globals; what g.Env points
  // to must still exist when it runs.
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    const bool json = jsonFlag(inv);
    const int64_t limit = inv.Flags.Int("limit");
    if (limit < 0) {
      return outcome::PrintOutcome(
          outcome::BadRequest("jobs", "--limit 必须为非负整数（0 表示全部）。"), out, err, json);
    }
    // A ticker that is blank after trimming turns the filter off. Otherwise the match is exact, so
    // "aapl" does not find "AAPL".
    const std::string ticker = platform::TrimSpace(inv.Flags.String("ticker"));
    const std::string path = jobs::JournalPath(*g.Env);
    std::vector<jobs::JournalEntry> jobs;
    // These three branches leave jobs empty and fall through, so --json still prints an array
    // after the note.
    if (path.empty()) {
      outcome::Note(err,
                    outcome::CleanText::Own("没有任务记录：HOME 与 XDG_STATE_HOME 都未设置。"));
    } else if (auto read = jobs::ReadJournal(path); !read) {
      outcome::Note(err, outcome::CleanText::Own("无法读取任务记录：") +
                             outcome::SanitizeDetail(read.error().Message()));
    } else if (!*read) {
      outcome::Note(err,
                    outcome::CleanText::Own("还没有任务记录：velmar query 拿到 job_id 后会记在 ") +
                        outcome::SanitizeDetail(path));
    } else {
      // The ticker test comes before the limit, so the limit counts matches: AAPL, MSFT, AAPL with
      // limit 2 and ticker AAPL gives both AAPL jobs. Stopping early keeps the newest ones only
      // because the journal is read newest first.
      for (auto& e : **read) {
        if (!ticker.empty() && e.Ticker != ticker) continue;
        if (limit > 0 && jobs.size() >= static_cast<size_t>(limit)) break;
        jobs.push_back(std::move(e));
      }
    }
    std::string text;
    if (json) {
      text = jobsJSON(jobs);
    } else if (!jobs.empty()) {
      // Fitted to a terminal on stdout, or to COLUMNS when set; whole lines
      // into a pipe.
      size_t columns = g.Term.OutIsTerminal ? g.Term.Columns : 0;
      if (auto n = positiveNumber(g.Env->Value("COLUMNS"))) columns = *n;
      text = jobsTable(jobs, columns);
    }
    // Reached with empty text only in table mode with no jobs to list, since jobsJSON ends its
    // text with a line feed.
    if (text.empty()) return 0;
    return outcome::PrintOutcome(outcome::PlainText{.Text = std::move(text)}, out, err, json);
  };
  return c;
}

}  // namespace velmar::cmd
