// Rendering of job results for people and for agents.
#include "cmd/render.h"

#include "client/sanitize.h"
#include "cmd/envelope.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace velmar::cmd {

using platform::json::Document;
using platform::json::Node;
using platform::json::ObjectDecoder;
using platform::json::Value;

namespace {

// Decodes an evidence array; nullopt when the text is not an array of
// evidence records (null is an empty list).
std::optional<std::vector<EvidenceItem>> decodeEvidences(const std::string& text) {
  auto doc = Document::Parse(text);
  if (!doc) return std::nullopt;
  const Node& root = doc->Root();
  std::vector<EvidenceItem> items;
  if (root.kind == Node::Kind::Null) return items;
  if (root.kind != Node::Kind::Array) return std::nullopt;
  for (const Node& n : root.items) {
    // A fresh item for each record, so a field absent here cannot carry over the previous record's
    // value.
    EvidenceItem it;
    auto ok = ObjectDecoder(n)
                  .Int("id", &it.ID)
                  .String("quote", &it.Quote)
                  .String("docId", &it.DocID)
                  .String("title", &it.Title)
                  .String("canonicalUrl", &it.CanonicalURL)
                  .IntList("lineRange", &it.LineRange)
                  .String("observedAt", &it.ObservedAt)
                  .String("evidenceTier", &it.EvidenceTier)
                  .String("context", &it.Context)
                  .Finish();
    // One record that does not decode rejects the whole list, so callers get all records or none
    // and can't mistake a part for the whole.
    if (!ok) return std::nullopt;
    items.push_back(std::move(it));
  }
  return items;
}

// The leading space lets the caller append the result directly: {12, 18} gives " L12-18", {12}
// gives " L12" and an empty list adds nothing. Elements after the second are ignored.
std::string lineRangeSuffix(const std::vector<int64_t>& r) {
  if (r.size() >= 2) return " L" + std::to_string(r[0]) + "-" + std::to_string(r[1]);
  if (r.size() == 1) return " L" + std::to_string(r[0]);
  return "";
}

}  // namespace

void renderResultTo(platform::Writer& out, bool jsonMode, const std::string& jobID,
                    const std::string& evidences, const std::string& stats) {
  // Empty strings stand for absent parts and are replaced here, since an empty string spliced into
  // the JSON text below would break it.
  const std::string& ev = evidences.empty() ? kEmptyArray : evidences;
  const std::string& st = stats.empty() ? kEmptyObject : stats;
  if (!jsonMode) {
    renderEvidencesHuman(out, ev);
    renderStatsHuman(out, st);
    return;
  }
  // Only the job ID is quoted; evidences and stats are already JSON text and are spliced in as
  // they came.
  std::string text = "{\"job_id\":" + platform::json::Quote(jobID) + ",\"evidences\":" + ev +
                     ",\"stats\":" + st + "}";
  // Text that cannot be indented is still written, in its compact form, so a formatting failure
  // does not lose the result.
  auto indented = platform::json::Indent(text, "", "  ");
  out.Write((indented ? *indented : text) + "\n");
}

void renderEvidencesHuman(platform::Writer& w, const std::string& evidences) {
  auto items = decodeEvidences(evidences);
  // Evidence that does not decode is shown as its sanitized source text, so the reader still sees
  // what was received.
  if (!items) {
    w.Write(client::SanitizeDetail(evidences) + "\n");
    return;
  }
  if (items->empty()) {
    w.Write("（无证据）\n");
    return;
  }
  std::string text = "证据 " + std::to_string(items->size()) + " 条：\n\n";
  // Counts from 1 and advances for records with their own ID too, so a missing ID falls back to
  // the place in the list: IDs 7, 0, 9 print as [7], [2], [9].
  int64_t pos = 0;
  for (const EvidenceItem& it : *items) {
    pos++;
    static const std::string kUnknown = "unknown";
    const std::string& observed = it.ObservedAt.empty() ? kUnknown : it.ObservedAt;
    // Strings taken from the record pass through the sanitizer before they are joined to the fixed
    // text; the numbers need no such step.
    text += "[" + std::to_string(it.ID != 0 ? it.ID : pos) + "] " +
            client::SanitizeDetail(it.Title) + " — " + client::SanitizeDetail(it.EvidenceTier) +
            " / " + client::SanitizeDetail(observed) + lineRangeSuffix(it.LineRange) + "\n";
    if (!it.CanonicalURL.empty()) text += "    " + client::SanitizeDetail(it.CanonicalURL) + "\n";
    if (!it.Context.empty()) text += "    " + client::SanitizeDetail(it.Context) + "\n";
    // The quote may span lines, so it takes the multiline sanitizer. Trimming comes last, which
    // drops blank edges and lets a quote of blanks alone be skipped.
    std::string quote = platform::TrimSpace(client::SanitizeMultiline(it.Quote));
    // Every further line gets its own marker: a quote of "a" and "b" on two lines prints as "> a"
    // and "> b", both indented by four spaces.
    if (!quote.empty()) text += "    > " + platform::ReplaceAll(quote, "\n", "\n    > ") + "\n";
    text += "\n";
  }
  w.Write(text);
}

// Statistics are an extra after the evidence, so text that does not parse or decode prints
// nothing, unlike evidence, which falls back to its source text.
void renderStatsHuman(platform::Writer& w, const std::string& stats) {
  auto doc = Document::Parse(stats);
  if (!doc) return;
  RunStats s;
  auto ok = ObjectDecoder(doc->Root())
                .Int("toolCalls", &s.ToolCalls)
                .Int("llmCalls", &s.LLMCalls)
                .Int("elapsedMs", &s.ElapsedMs)
                .StringList("searchTools", &s.SearchTools)
                .Bool("embeddingUnavailable", &s.EmbeddingUnavailable)
                .Finish();
  if (!ok) return;
  // The embedding flag is not part of this test: with zero counts and no search tools the line is
  // left out even if the flag is set.
  if (s.ToolCalls == 0 && s.LLMCalls == 0 && s.ElapsedMs == 0 && s.SearchTools.empty()) return;
  std::string tools;
  for (size_t i = 0; i < s.SearchTools.size(); i++) {
    if (i > 0) tools += ",";
    tools += client::SanitizeDetail(s.SearchTools[i]);
  }
  std::string line = "---\n统计：工具调用 " + std::to_string(s.ToolCalls) + " · LLM 轮 " +
                     std::to_string(s.LLMCalls) + " · 耗时 " + std::to_string(s.ElapsedMs) +
                     "ms · 检索工具 [" + tools + "]";
  if (s.EmbeddingUnavailable) line += " · embedding 后端退化为 BM25 单腿";
  w.Write(line + "\n");
}

// Both modes return 1, as the job did not yield a complete result. For people, the status goes to
// err and the evidence to out, so redirected output holds evidence alone; JSON mode puts
// everything into one object on out.
int emitTerminalJob(platform::Writer& out, platform::Writer& err, bool jsonMode,
                    const std::string& command, const std::string& status, const std::string& jobID,
                    const std::string& message, const std::string& evidences) {
  std::string cleaned = client::SanitizeDetail(message);
  const std::string& ev = evidences.empty() ? kEmptyArray : evidences;
  if (!jsonMode) {
    err.Write("[velmar] job " + client::SanitizeDetail(jobID) + " 终态：" +
              client::SanitizeDetail(status) + "（" + cleaned + "）\n");
    renderEvidencesHuman(out, ev);
    return 1;
  }
  writeJSON(out, Value::Object({
                     {"command", command},
                     {"error", "result_unavailable"},
                     {"evidences", Value::Raw(ev)},
                     {"instruction",
                      "该 job 已到达终态（aborted/error，非 "
                      "completed）。已附已采集的部分证据；确需完整结果请重跑原查询。"},
                     {"job_id", jobID},
                     {"message", cleaned},
                     {"recoverable", false},
                     {"resume_command", Value::Null()},
                     {"status", status},
                 }));
  return 1;
}

}  // namespace velmar::cmd
