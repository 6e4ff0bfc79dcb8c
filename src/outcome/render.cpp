// Rendering of job results for people and for agents. Lists are decoded and
// written one element at a time into one buffer that goes out in large
// pieces, so a large result is never held twice.
#include "outcome/render.h"

#include <cassert>

#include "outcome/sanitize.h"
#include "platform/json/json.h"
#include "platform/strings.h"

namespace velmar::outcome {

using platform::json::Kind;
using platform::json::KindOf;
using platform::json::ObjectDecoder;

namespace {

// Output is handed to the writer once the buffer holds this much; always at
// the end of a line.
constexpr size_t kFlushAt = size_t{64} * 1024;

// Decodes one evidence record into it, reusing its storage; with it null,
// only checks the record's types.
bool decodeEvidence(ObjectDecoder&& dec, EvidenceItem* it) {
  if (it != nullptr) {
    it->ID = 0;
    it->Quote.clear();
    it->DocID.clear();
    it->Title.clear();
    it->CanonicalURL.clear();
    it->LineRange.clear();
    it->ObservedAt.clear();
    it->EvidenceTier.clear();
    it->Context.clear();
  }
  auto field = [it](auto member) { return it != nullptr ? &(it->*member) : nullptr; };
  return dec.Int("id", field(&EvidenceItem::ID))
      .String("quote", field(&EvidenceItem::Quote))
      .String("docId", field(&EvidenceItem::DocID))
      .String("title", field(&EvidenceItem::Title))
      .String("canonicalUrl", field(&EvidenceItem::CanonicalURL))
      .IntList("lineRange", field(&EvidenceItem::LineRange))
      .String("observedAt", field(&EvidenceItem::ObservedAt))
      .String("evidenceTier", field(&EvidenceItem::EvidenceTier))
      .String("context", field(&EvidenceItem::Context))
      .Finish()
      .has_value();
}

// Whether text is a list of evidence records (null is an empty list). The
// elements of a valid array go to *items either way, as views into text.
// Each record's types are checked as the one pass over the list reads it.
bool evidenceItems(std::string_view text, std::vector<std::string_view>* items) {
  bool records = true;
  const auto check = [&records](std::string_view element,
                                const std::vector<platform::json::RawMember>& members) {
    records = records && decodeEvidence(ObjectDecoder(element, members), nullptr);
  };
  if (!platform::json::ValidElements(text, items, check)) return false;
  const Kind kind = KindOf(text);
  return records && (kind == Kind::Null || kind == Kind::Array);
}

// Text shown as it stands, cleaned and written a piece at a time: each piece
// ends right after one of elements (views into text). An element ends in an
// ASCII byte, so no character is cut and the pieces clean to what the whole
// would; a large list is never held a second time, only its largest element.
void writeCleaned(platform::Writer& w, std::string_view text,
                  const std::vector<std::string_view>& elements) {
  size_t from = 0;
  for (std::string_view element : elements) {
    const size_t end = static_cast<size_t>(element.data() - text.data()) + element.size();
    w.Write(SanitizeMultiline(text.substr(from, end - from)));
    from = end;
  }
  w.Write(SanitizeMultiline(text.substr(from)) + "\n");
}

// Appends the evidence's lines to *text, which goes to w whenever it has
// grown past kFlushAt. The quote is taken out of it and released once
// cleaned, and a long quote line goes to w as it stands rather than being
// copied into *text, so a large quote is held at most twice at a time.
void appendEvidence(EvidenceItem& it, int64_t pos, std::string* text, platform::Writer& w) {
  std::string& t = *text;
  t += '[';
  t += std::to_string(it.ID != 0 ? it.ID : pos);
  t += "] ";
  t += SanitizeDetail(it.Title);
  t += " — ";
  t += SanitizeDetail(it.EvidenceTier);
  t += " / ";
  if (it.ObservedAt.empty()) {
    t += "unknown";
  } else {
    t += SanitizeDetail(it.ObservedAt);
  }
  const auto& r = it.LineRange;
  if (r.size() >= 2) {
    t += " L" + std::to_string(r[0]) + "-" + std::to_string(r[1]);
  } else if (r.size() == 1) {
    t += " L" + std::to_string(r[0]);
  }
  t += '\n';
  if (!it.CanonicalURL.empty()) t += "    " + SanitizeDetail(it.CanonicalURL) + "\n";
  if (!it.Context.empty()) t += "    " + SanitizeDetail(it.Context) + "\n";
  // A decoded string is well-formed UTF-8.
  std::string cleaned = SanitizeMultilineWellFormed(it.Quote).Release();
  std::string().swap(it.Quote);
  std::string_view quote = platform::TrimSpaceView(cleaned);
  while (!quote.empty()) {
    const size_t nl = quote.find('\n');
    const std::string_view line = quote.substr(0, nl == std::string_view::npos ? quote.size() : nl);
    t += "    > ";
    if (line.size() >= kFlushAt) {
      w.Write(t);
      t.clear();
      w.Write(line);
    } else {
      t.append(line);
    }
    t += '\n';
    if (t.size() >= kFlushAt) {
      w.Write(t);
      t.clear();
    }
    quote.remove_prefix(nl == std::string_view::npos ? quote.size() : nl + 1);
  }
  t += '\n';
}

}  // namespace

void renderResultTo(platform::Writer& out, bool jsonMode, const std::string& jobID,
                    std::string_view evidences, std::string_view stats, Fragments known) {
  const std::string_view ev = evidences.empty() ? std::string_view(kEmptyArray) : evidences;
  const std::string_view st = stats.empty() ? std::string_view(kEmptyObject) : stats;
  if (!jsonMode) {
    renderEvidencesHuman(out, ev);
    renderStatsHuman(out, st);
    return;
  }
  // The document {"job_id":…,"evidences":…,"stats":…} re-indented, written
  // piece by piece; each fragment sits one level deep in it. Unchecked
  // fragments are checked whole first, since the re-indenting writes as it
  // goes; a member of a checked text is itself valid and nested at most one
  // level less deep than the limit.
  const std::string id = platform::json::Quote(jobID);
  const int depth = platform::json::kMaxDepth - 1;
  assert(known == Fragments::Unchecked ||
         (platform::json::Valid(ev, depth) && platform::json::Valid(st, depth)));
  if (known == Fragments::Unchecked &&
      (!platform::json::Valid(ev, depth) || !platform::json::Valid(st, depth))) {
    std::string text = "{\"job_id\":" + id + ",\"evidences\":";
    text.append(ev);
    text += ",\"stats\":";
    text.append(st);
    text += "}\n";
    out.Write(text);
    return;
  }
  std::string buf = "{\n  \"job_id\": " + id + ",\n  \"evidences\": ";
  (void)platform::json::IndentTo(ev, "  ", "  ", &buf, out);
  buf += ",\n  \"stats\": ";
  (void)platform::json::IndentTo(st, "  ", "  ", &buf, out);
  buf += "\n}\n";
  out.Write(buf);
}

void renderEvidencesHuman(platform::Writer& w, std::string_view evidences) {
  // Every element is checked before the first is written, so a list that
  // does not decode is shown whole as text instead.
  std::vector<std::string_view> items;
  if (!evidenceItems(evidences, &items)) {
    writeCleaned(w, evidences, items);
    return;
  }
  if (items.empty()) {
    w.Write("（无证据）\n");
    return;
  }
  std::string text = "证据 " + std::to_string(items.size()) + " 条：\n\n";
  EvidenceItem it;
  int64_t pos = 0;
  for (std::string_view element : items) {
    (void)decodeEvidence(ObjectDecoder(element), &it);
    appendEvidence(it, ++pos, &text, w);
    if (text.size() >= kFlushAt) {
      w.Write(text);
      text.clear();
    }
  }
  w.Write(text);
}

void renderStatsHuman(platform::Writer& w, std::string_view stats) {
  if (!platform::json::Valid(stats)) return;
  RunStats s;
  auto ok = ObjectDecoder(stats)
                .Int("toolCalls", &s.ToolCalls)
                .Int("llmCalls", &s.LLMCalls)
                .Int("elapsedMs", &s.ElapsedMs)
                .StringList("searchTools", &s.SearchTools)
                .Bool("embeddingUnavailable", &s.EmbeddingUnavailable)
                .Finish();
  if (!ok) return;
  if (s.ToolCalls == 0 && s.LLMCalls == 0 && s.ElapsedMs == 0 && s.SearchTools.empty()) return;
  std::string tools;
  for (size_t i = 0; i < s.SearchTools.size(); i++) {
    if (i > 0) tools += ",";
    tools += SanitizeDetail(s.SearchTools[i]);
  }
  std::string line = "---\n统计：工具调用 " + std::to_string(s.ToolCalls) + " · LLM 轮 " +
                     std::to_string(s.LLMCalls) + " · 耗时 " + std::to_string(s.ElapsedMs) +
                     "ms · 检索工具 [" + tools + "]";
  if (s.EmbeddingUnavailable) line += " · embedding 后端退化为 BM25 单腿";
  w.Write(line + "\n");
}

int64_t CountArray(std::string_view raw) {
  if (!platform::json::Valid(raw)) return 0;
  int64_t n = 0;
  platform::json::ArrayElements items(raw);
  for (std::string_view element; items.Next(&element);) ++n;
  return n;
}

}  // namespace velmar::outcome
