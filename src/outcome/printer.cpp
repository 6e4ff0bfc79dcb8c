// The printer of outcomes: one function per kind of payload, each writing
// the JSON document or the readable lines that belong to it.
#include "outcome/printer.h"

#include <cassert>
#include <map>
#include <variant>

#include "outcome/envelope.h"
#include "outcome/render.h"
#include "outcome/sanitize.h"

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
  if (dropped == 0) return "";
  return "[velmar] 另有 " + std::to_string(dropped) +
         " 条证据碎片因超出保留上限未保留（partial_dropped）；完整结果请用 result 命令取。\n";
}

// Each emitter of a failure gets the row of its category from the outcome,
// where it is worked out once.

void emitPartialResult(const PartialResult& p, const CategoryRow& row, Writer& out, Writer& err,
                       bool jsonMode) {
  const EvidenceSoFar& so = p.SoFar;
  const std::string_view list = so.Evidences.empty() ? std::string_view(kEmptyArray) : so.Evidences;
  const int64_t count = countArray(list);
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
  std::string text = "\n[velmar] " + p.Readable + std::to_string(count) + " 条部分证据。\n" +
                     droppedLine(so.Dropped) + "[velmar] job_id: " + SanitizeDetail(so.JobID) +
                     "\n";
  if (so.ResumeCommand) {
    text += "[velmar] 勿重跑原查询；用以下命令续取：\n[velmar]   " + *so.ResumeCommand +
            "\n[velmar] 加 --wait 则等到 job 结束再取：\n[velmar]   " + *so.ResumeCommand +
            " --wait\n";
  }
  err.Write(text);
}

void emitQueryStreamError(const StreamError& s, const CategoryRow& row, Writer& out, Writer& err,
                          bool jsonMode) {
  const EvidenceSoFar& so = s.SoFar;
  const std::string message = SanitizeDetail(s.Message);
  if (jsonMode) {
    std::map<std::string, Value> obj{
        {"command", "query"},
        {"error", row.Name},
        {"evidences", Value::RawView(so.Evidences)},
        {"instruction", "服务端在查询过程中报错（fail-loud）。已附已采集的部分证据。"},
        {"message", message},
        {"partial", static_cast<int64_t>(s.Partial)},
        {"recoverable", row.Recoverable},
        {"resume_command", resumeValue(so.ResumeCommand)},
    };
    if (!so.JobID.empty()) obj["job_id"] = so.JobID;
    addDropped(obj, so.Dropped);
    writeJSON(out, Value::Object(std::move(obj)));
    return;
  }
  err.Write("[velmar] query 失败：" + message + "\n");
  if (s.Partial > 0) {
    err.Write("[velmar] 已采集 " + std::to_string(s.Partial) + " 条部分证据：\n");
    renderEvidencesHuman(out, so.Evidences);
  }
  if (so.Dropped > 0) err.Write(droppedLine(so.Dropped));
  if (!so.JobID.empty()) {
    err.Write("[velmar] job_id: " + SanitizeDetail(so.JobID) +
              (so.ResumeCommand ? "（重取：" + *so.ResumeCommand + "）" : "") + "\n");
  }
}

void emitStillRunning(const StillRunning& s, Writer& out, Writer& err, bool jsonMode) {
  const EvidenceSoFar& so = s.SoFar;
  if (jsonMode) {
    std::map<std::string, Value> obj{
        {"command", "query"},
        {"evidences", Value::RawView(so.Evidences)},
        {"instruction", s.Instruction},
        {"job_id", so.JobID},
        {"partial", countArray(so.Evidences)},
        {"recoverable", true},
        {"resume_command", resumeValue(so.ResumeCommand)},
        {"stats", Value::Object({})},
        {"status", "running"},
    };
    addDropped(obj, so.Dropped);
    writeJSON(out, Value::Object(std::move(obj)));
    return;
  }
  renderEvidencesHuman(out, so.Evidences);
  err.Write(droppedLine(so.Dropped) + "[velmar] " + s.Instruction + "\n");
}

void emitTerminalJob(const TerminalJob& t, const CategoryRow& row, Writer& out, Writer& err,
                     bool jsonMode) {
  const std::string_view ev = t.Evidences.empty() ? std::string_view(kEmptyArray) : t.Evidences;
  const std::string message = SanitizeDetail(t.Message);
  if (!jsonMode) {
    err.Write("[velmar] job " + SanitizeDetail(t.JobID) + " 终态：" + SanitizeDetail(t.Status) +
              "（" + message + "）\n");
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
                     {"message", message},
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
    err.Write("[velmar] job 已提交，在服务端继续运行；等它结束并取结果：\n[velmar]   " +
              *d.ResumeCommand + " --wait\n");
  }
}

struct Print {
  Writer& Out;
  Writer& Err;
  bool JsonMode;
  int Code;
  const CategoryRow* Row;  // of the outcome's category; null for a success

  void operator()(const ResultDocument& r) const {
    renderResultTo(Out, JsonMode, r.JobID, r.Evidences, r.Stats, Fragments::Checked);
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

int printOutcome(const Outcome& o, Writer& out, Writer& err, bool jsonMode) {
  // The views must point into bytes the outcome keeps alive.
  assert(o.Keep != nullptr || !o.HasViews());
  const int code = o.ExitCode();
  const std::optional<ErrorCategory> category = o.Category();
  std::visit(Print{out, err, jsonMode, code, category ? &Row(*category) : nullptr}, o.Doc);
  return code;
}

std::string jsonDocument(const Outcome& o) {
  platform::StringWriter out, err;
  (void)printOutcome(o, out, err, true);
  std::string text = out.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace velmar::outcome
