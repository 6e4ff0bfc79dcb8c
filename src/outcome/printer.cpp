// The printer of outcomes: one function per kind of payload, each writing
// the JSON document or the readable lines that belong to it.
#include "outcome/printer.h"

#include <cassert>
#include <deque>
#include <map>
#include <variant>

#include "outcome/envelope.h"
#include "outcome/note.h"
#include "outcome/render.h"
#include "outcome/sanitize.h"
#include "outcome/secrets.h"

namespace velmar::outcome {

using platform::Writer;
using platform::json::Value;

namespace {

Value resumeValue(const std::optional<std::string>& resume) {
  return resume ? Value(*resume) : Value::Null();
}

// Beside "partial": how many fragments were dropped past the budget, when any were.
void addDropped(std::map<std::string, Value>& obj, size_t dropped) {
  if (dropped > 0) obj["partial_dropped"] = static_cast<int64_t>(dropped);
}

// The readable line for fragments dropped past the budget; "" when none were.
std::string droppedLine(size_t dropped) {
  std::string line;
  if (dropped == 0) return line;
  AppendNote(&line, CleanText::Own("另有 " + std::to_string(dropped) +
                                   " 条证据碎片因超出保留上限未保留（partial_dropped）；完整结果请"
                                   "用 result 命令取。"));
  return line;
}

// Each emitter of a failure gets the row of its category from the outcome,
// where it is worked out once.

void emitPartialResult(const PartialResult& p, const CategoryRow& row, Writer& out, Writer& err,
                       bool jsonMode) {
  const EvidenceSoFar& so = p.SoFar;
  const std::string_view list = so.Evidences.empty() ? std::string_view(kEmptyArray) : so.Evidences;
  const int64_t count = CountArray(list);
  if (jsonMode) {
    std::map<std::string, Value> obj{
        {"command", p.Command},
        {"error", row.Name},
        {"evidences", Value::RawView(list)},
        {"instruction", p.Instruction},
        {"job_id", so.JobID},
        {"partial", count},
        {"recoverable", row.Recoverable},
        {"resume_command", resumeValue(so.ResumeCommand)},
        {"stats", Value::Object({})},
    };
    addDropped(obj, so.Dropped);
    writeJSON(out, Value::Object(std::move(obj)));
    return;
  }
  renderEvidencesHuman(out, list);
  std::string text = "\n";
  AppendNote(&text, CleanText::Own(p.Readable + std::to_string(count) + " 条部分证据。"));
  text += droppedLine(so.Dropped);
  AppendNote(&text, CleanText::Own("job_id: ") + SanitizeDetail(so.JobID));
  if (so.ResumeCommand) {
    AppendNote(&text, CleanText::Own("勿重跑原查询；用以下命令续取："));
    AppendNote(&text, CleanText::Own("  " + *so.ResumeCommand));
    AppendNote(&text, CleanText::Own("加 --wait 则等到 job 结束再取："));
    AppendNote(&text, CleanText::Own("  " + *so.ResumeCommand + " --wait"));
  }
  err.Write(text);
}

void emitQueryStreamError(const StreamError& s, const CategoryRow& row, Writer& out, Writer& err,
                          bool jsonMode) {
  const EvidenceSoFar& so = s.SoFar;
  const CleanText message = SanitizeDetail(s.Message);
  if (jsonMode) {
    std::map<std::string, Value> obj{
        {"command", "query"},
        {"error", row.Name},
        {"evidences", Value::RawView(so.Evidences)},
        {"instruction", "服务端在查询过程中报错（fail-loud）。已附已采集的部分证据。"},
        {"message", message.Str()},
        {"partial", static_cast<int64_t>(s.Partial)},
        {"recoverable", row.Recoverable},
        {"resume_command", resumeValue(so.ResumeCommand)},
    };
    if (!so.JobID.empty()) obj["job_id"] = so.JobID;
    addDropped(obj, so.Dropped);
    writeJSON(out, Value::Object(std::move(obj)));
    return;
  }
  Note(err, CleanText::Own("query 失败：") + message);
  if (s.Partial > 0) {
    Note(err, CleanText::Own("已采集 " + std::to_string(s.Partial) + " 条部分证据："));
    renderEvidencesHuman(out, so.Evidences);
  }
  if (so.Dropped > 0) err.Write(droppedLine(so.Dropped));
  if (!so.JobID.empty()) {
    Note(err, CleanText::Own("job_id: ") + SanitizeDetail(so.JobID) +
                  CleanText::Own(so.ResumeCommand ? "（重取：" + *so.ResumeCommand + "）" : ""));
  }
}

void emitStillRunning(const StillRunning& s, Writer& out, Writer& err, bool jsonMode) {
  const EvidenceSoFar& so = s.SoFar;
  if (jsonMode) {
    std::map<std::string, Value> obj{
        {"command", s.Command},
        {"evidences", Value::RawView(so.Evidences)},
        {"instruction", s.Instruction},
        {"job_id", so.JobID},
        {"partial", CountArray(so.Evidences)},
        {"recoverable", true},
        {"resume_command", resumeValue(so.ResumeCommand)},
        {"stats", Value::Object({})},
        {"status", "running"},
    };
    if (!s.Ticker.empty()) obj["ticker"] = s.Ticker;
    if (s.WaitedSec) obj["waited_seconds"] = *s.WaitedSec;
    addDropped(obj, so.Dropped);
    writeJSON(out, Value::Object(std::move(obj)));
    return;
  }
  renderEvidencesHuman(out, so.Evidences);
  std::string text = droppedLine(so.Dropped);
  AppendNote(&text, CleanText::Own(s.Instruction));
  err.Write(text);
}

void emitTerminalJob(const TerminalJob& t, const CategoryRow& row, Writer& out, Writer& err,
                     bool jsonMode) {
  const std::string_view ev = t.Evidences.empty() ? std::string_view(kEmptyArray) : t.Evidences;
  const CleanText message = SanitizeDetail(t.Message);
  if (!jsonMode) {
    Note(err, CleanText::Own("job ") + SanitizeDetail(t.JobID) + CleanText::Own(" 终态：") +
                  SanitizeDetail(t.Status) + CleanText::Own("（") + message + CleanText::Own("）"));
    renderEvidencesHuman(out, ev);
    return;
  }
  writeJSON(out, Value::Object({
                     {"command", t.Command},
                     {"error", row.Name},
                     {"evidences", Value::RawView(ev)},
                     {"instruction",
                      "该 job 已到达终态（aborted/error，非 "
                      "completed）。已附已采集的部分证据；确需完整结果请重跑原查询。"},
                     {"job_id", t.JobID},
                     {"message", message.Str()},
                     {"recoverable", row.Recoverable},
                     {"resume_command", Value::Null()},
                     {"status", t.Status},
                 }));
}

// The job id alone on stdout, so that a script can take it as it is, and the
// command that follows the job on stderr.
void emitDetached(const Detached& d, Writer& out, Writer& err, bool jsonMode) {
  if (jsonMode) {
    writeJSON(out, Value::Object({
                       {"job_id", d.JobID},
                       {"resume_command", resumeValue(d.ResumeCommand)},
                       {"status", "running"},
                   }));
    return;
  }
  out.Write(SanitizeDetail(d.JobID) + "\n");
  if (d.ResumeCommand) {
    Notes(err, {CleanText::Own("job 已提交，在服务端继续运行；等它结束并取结果："),
                CleanText::Own("  " + *d.ResumeCommand + " --wait")});
  }
}

// Masks the secrets in every text of a payload, among them those that reach
// the output as they came (job ids and statuses in JSON, the raw evidence and
// statistics, the login URL). A text holding none is left as it is; a
// masked view points into Keep. The raw evidence and statistics are masked
// for JSON alone: readable output decodes them and cleans each text it
// shows, which masks it.
struct MaskSecretsIn {
  std::deque<std::string>& Keep;
  bool& Changed;
  bool JsonMode;

  void text(std::string& s) const {
    if (auto m = MaskSecrets(s)) {
      s = std::move(*m);
      Changed = true;
    }
  }
  void text(std::optional<std::string>& s) const {
    if (s) text(*s);
  }
  void view(std::string_view& v) const {
    if (!JsonMode) return;
    if (auto m = MaskSecrets(v)) {
      v = Keep.emplace_back(std::move(*m));
      Changed = true;
    }
  }
  void soFar(EvidenceSoFar& so) const {
    text(so.JobID);
    view(so.Evidences);
    text(so.ResumeCommand);
  }
  void operator()(ResultDocument& r) const {
    text(r.JobID);
    view(r.Evidences);
    view(r.Stats);
  }
  void operator()(StillRunning& s) const {
    soFar(s.SoFar);
    text(s.Instruction);
  }
  void operator()(PlainText& t) const { text(t.Text); }
  void operator()(AgentError& e) const {
    text(e.ResumeCommand);
    text(e.Instruction);
    text(e.Readable);
    text(e.Usage);
  }
  void operator()(PartialResult& p) const {
    soFar(p.SoFar);
    text(p.Instruction);
    text(p.Readable);
  }
  void operator()(StreamError& s) const {
    text(s.Message);
    soFar(s.SoFar);
  }
  void operator()(TerminalJob& t) const {
    text(t.Status);
    text(t.JobID);
    text(t.Message);
    view(t.Evidences);
  }
  void operator()(Detached& d) const {
    text(d.JobID);
    text(d.ResumeCommand);
  }
};

struct Print {
  Writer& Out;
  Writer& Err;
  bool JsonMode;
  int Code;
  const CategoryRow* Row;  // of the outcome's category; null for a success
  bool Masked;             // a secret was masked in the payload's texts

  void operator()(const ResultDocument& r) const {
    // A fragment with a secret masked is checked again before it is written.
    renderResultTo(Out, JsonMode, r.JobID, r.Evidences, r.Stats,
                   Masked ? Fragments::Unchecked : Fragments::Checked);
  }
  void operator()(const StillRunning& s) const { emitStillRunning(s, Out, Err, JsonMode); }
  void operator()(const PlainText& t) const { Out.Write(t.Text); }
  void operator()(const AgentError& e) const { (void)emitAgentError(Out, Err, JsonMode, Code, e); }
  void operator()(const PartialResult& p) const { emitPartialResult(p, *Row, Out, Err, JsonMode); }
  void operator()(const StreamError& s) const { emitQueryStreamError(s, *Row, Out, Err, JsonMode); }
  void operator()(const TerminalJob& t) const { emitTerminalJob(t, *Row, Out, Err, JsonMode); }
  void operator()(const Detached& d) const { emitDetached(d, Out, Err, JsonMode); }
};

}  // namespace

int PrintOutcome(const Outcome& o, Writer& out, Writer& err, bool jsonMode) {
  // The views must point into bytes the outcome keeps alive.
  assert(o.Keep != nullptr || !o.HasViews());
  const int code = o.ExitCode();
  const std::optional<ErrorCategory> category = o.Category();
  Outcome::Payload doc = o.Doc;
  std::deque<std::string> keep;
  bool masked = false;
  std::visit(MaskSecretsIn{keep, masked, jsonMode}, doc);
  std::visit(Print{out, err, jsonMode, code, category ? &Row(*category) : nullptr, masked}, doc);
  return code;
}

std::string JsonDocument(const Outcome& o) {
  platform::StringWriter out, err;
  (void)PrintOutcome(o, out, err, true);
  std::string text = out.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace velmar::outcome
