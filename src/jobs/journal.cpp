// The local job journal: where it lives, its records, and reading it back.
#include "jobs/journal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/json/raw.h"
#include "platform/json/read.h"
#include "platform/json/write.h"
#include "platform/line_file.h"
#include "platform/strings.h"
#include "platform/url.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"

namespace velmar::jobs {
namespace {

// The largest journal read back or compacted. Compaction keeps kJournalJobs
// jobs (under 8 MiB), but end lines of a finished job's results are appended
// without it, so the bound is far above that: a journal past it could no
// longer be compacted back under it.
constexpr size_t kMaxJournalBytes = size_t{1} << 30;

// The first n code points of s (s is valid UTF-8 or cut at a byte).
std::string firstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t runes = 0; i < s.size() && runes < n; ++runes) {
    const size_t len = platform::MultiByteLength(s, i);
    i += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

// The server as recorded: scheme, host and path, never user information.
std::string serverWithoutUser(std::string_view server) {
  auto u = platform::ParseURL(server);
  if (!u || !u->HasAuthority) return "";
  std::string s = u->Scheme + "://" + u->Host + u->Path;
  if (!u->Query.empty()) s += "?" + u->Query;
  return s;
}

std::string utcText(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string encodeLine(const platform::json::Value& v) {
  auto text = platform::json::Encode(v);
  return text ? *text + "\n" : std::string();
}

// The elements of an outcome's evidence list, counted in one pass over its
// bytes: it can be hundreds of megabytes, too many for a tree, and an
// outcome's lists are JSON that was checked when it was read, so it is not
// checked again.
int64_t countItems(std::string_view array) {
  int64_t n = 0;
  platform::json::ArrayElements items(array);
  for (std::string_view element; items.Next(&element);) ++n;
  return n;
}

// One line of the journal, decoded; nullopt for a damaged one.
struct Line {
  JournalEntry Fields;
  bool End = false;
};
std::optional<Line> parseLine(std::string_view text) {
  auto doc = platform::json::Document::Parse(text);
  if (!doc || doc->Root().Kind != platform::json::Kind::Object) return std::nullopt;
  Line l;
  std::string status;
  platform::json::ObjectDecoder d(doc->Root());
  d.String("time", &l.Fields.Time)
      .String("ticker", &l.Fields.Ticker)
      .String("question", &l.Fields.Question)
      .String("server", &l.Fields.Server)
      .String("job_id", &l.Fields.JobID)
      .String("status", &l.Fields.Status)
      .Int("evidence", &l.Fields.Evidence)
      .String("category", &l.Fields.Category);
  if (!d.Finish() || l.Fields.JobID.empty() || l.Fields.Time.empty()) return std::nullopt;
  l.End = !l.Fields.Status.empty();
  return l;
}

// Calls f(line) for every line of text, the newline left out.
template <class F>
void eachLine(std::string_view text, F f) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::string JournalPath(const platform::Environment& env) {
  const std::string state = env.Value("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return state + "/velmar/jobs.jsonl";
  const std::string home = env.Value("HOME");
  if (home.empty()) return "";
  return home + "/.local/state/velmar/jobs.jsonl";
}

bool HistoryOff(const platform::Environment& env) {
  const std::string v = platform::TrimSpace(env.Value("VELMAR_NO_HISTORY"));
  return !v.empty() && v != "0" && platform::ToLowerASCII(v) != "false";
}

std::vector<JournalEntry> ParseJournal(std::string_view text) {
  std::vector<JournalEntry> jobs;  // oldest first
  std::unordered_map<std::string, size_t> at;
  eachLine(text, [&](std::string_view raw) {
    auto l = parseLine(raw);
    if (!l) return;
    auto it = at.find(l->Fields.JobID);
    if (it == at.end()) {
      at.emplace(l->Fields.JobID, jobs.size());
      JournalEntry e = l->Fields;
      if (!l->End) {
        e.Status = "started";
        e.Evidence = -1;
        e.Category.clear();
      }
      jobs.push_back(std::move(e));
      return;
    }
    JournalEntry& e = jobs[it->second];
    if (l->End) {
      e.Status = l->Fields.Status;
      e.Evidence = l->Fields.Evidence;
      e.Category = l->Fields.Category;
      if (e.Ticker.empty()) e.Ticker = l->Fields.Ticker;
    } else {
      // A start line after an end line of the same job: its own fields.
      e.Question = l->Fields.Question;
      e.Server = l->Fields.Server;
      if (!l->Fields.Ticker.empty()) e.Ticker = l->Fields.Ticker;
    }
  });
  std::reverse(jobs.begin(), jobs.end());
  return jobs;
}

platform::Result<std::optional<std::vector<JournalEntry>>> ReadJournal(const std::string& path) {
  auto text = platform::ReadWholeFile(path, kMaxJournalBytes);
  if (!text) return text.error();
  if (!*text) return std::optional<std::vector<JournalEntry>>();
  return std::optional<std::vector<JournalEntry>>(ParseJournal(**text));
}

std::optional<JobEnd> EndOf(const outcome::Outcome& o) {
  const auto category = [&o]() -> std::string {
    auto c = o.Category();
    return c ? outcome::Row(*c).Name : "";
  };
  if (const auto* r = std::get_if<outcome::ResultDocument>(&o.Doc)) {
    return JobEnd{.JobID = r->JobID,
                  .Status = "completed",
                  .Evidence = countItems(r->Evidences),
                  .Category = ""};
  }
  if (const auto* p = std::get_if<outcome::PartialResult>(&o.Doc)) {
    if (p->SoFar.JobID.empty()) return std::nullopt;
    const bool interrupted = p->Category == outcome::ErrorCategory::Interrupted;
    return JobEnd{.JobID = p->SoFar.JobID,
                  .Status = interrupted ? "interrupted" : "partial",
                  .Evidence = countItems(p->SoFar.Evidences),
                  .Category = category()};
  }
  if (const auto* s = std::get_if<outcome::StreamError>(&o.Doc)) {
    if (s->SoFar.JobID.empty()) return std::nullopt;
    return JobEnd{.JobID = s->SoFar.JobID,
                  .Status = "failed",
                  .Evidence = countItems(s->SoFar.Evidences),
                  .Category = category()};
  }
  if (const auto* t = std::get_if<outcome::TerminalJob>(&o.Doc)) {
    if (t->JobID.empty()) return std::nullopt;
    return JobEnd{.JobID = t->JobID,
                  .Status = "failed",
                  .Evidence = countItems(t->Evidences),
                  .Category = category()};
  }
  return std::nullopt;
}

Journal::Journal(const platform::Environment& env, service::DebugTrace debug,
                 const platform::Clock& clock)
    : path_(HistoryOff(env) ? "" : JournalPath(env)), debug_(debug), clock_(&clock) {}

void Journal::Started(std::string_view ticker, std::string_view question, std::string_view server,
                      std::string_view jobID) const {
  if (path_.empty() || jobID.empty()) return;
  using platform::json::Value;
  // The question is cut further while the line would not go out in one write.
  size_t runes = kJournalQuestionRunes;
  std::string line;
  do {
    line = encodeLine(Value::Record({
        {"time", utcText(clock_->WallNow())},
        {"ticker", std::string(ticker)},
        {"question", firstRunes(question, runes)},
        {"server", serverWithoutUser(server)},
        {"job_id", std::string(jobID)},
    }));
    runes /= 2;
  } while (line.size() > platform::kMaxAppendLine && runes > 0);
  append(line);
  compact();
}

void Journal::Ended(std::string_view ticker, const outcome::Outcome& o) const {
  if (path_.empty()) return;
  auto end = EndOf(o);
  if (!end) return;
  using platform::json::Value;
  append(encodeLine(Value::Record({
      {"time", utcText(clock_->WallNow())},
      {"ticker", std::string(ticker)},
      {"job_id", end->JobID},
      {"status", end->Status},
      {"evidence", end->Evidence},
      {"category", end->Category},
  })));
}

void Journal::append(const std::string& line) const {
  const size_t slash = path_.find_last_of('/');
  auto r = platform::MakePrivateDirs(path_.substr(0, slash));
  if (r) r = platform::AppendLine(path_, line);
  if (!r) debug_.Line("journal: not written: " + r.error().Message());
}

void Journal::compact() const {
  auto r = platform::RewriteLocked(
      path_, kMaxJournalBytes, [](std::string_view text) -> std::optional<std::string> {
        std::vector<std::pair<std::string_view, std::string>> lines;  // kept line, its job
        std::vector<std::string> order;                               // jobs, oldest first
        std::unordered_set<std::string> seen;
        eachLine(text, [&](std::string_view raw) {
          auto l = parseLine(raw);
          if (!l) return;
          if (seen.insert(l->Fields.JobID).second) order.push_back(l->Fields.JobID);
          lines.emplace_back(raw, l->Fields.JobID);
        });
        if (order.size() <= kJournalJobs) return std::nullopt;
        const std::unordered_set<std::string> keep(order.end() - kJournalJobs, order.end());
        std::string out;
        for (const auto& [raw, job] : lines) {
          if (keep.count(job)) out.append(raw).push_back('\n');
        }
        return out;
      });
  if (!r) debug_.Line("journal: not compacted: " + r.error().Message());
}

std::string LocalJournalTime(const std::string& utc) {
  std::tm tm{};
  if (utc.size() != 20 ||
      std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return utc;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t secs = timegm(&tm);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

}  // namespace velmar::jobs
