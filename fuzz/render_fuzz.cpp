// Fuzz target for job-record rendering in both output modes. The input is
// job id, evidences fragment, stats fragment, job message and job status,
// separated by NUL bytes. Readable output holds no control character but line
// feeds (an evidences fragment that does not decode is shown raw by design
// and is only checked to be that); the result document is valid JSON with
// its three keys whenever both fragments are, and the terminal-job object
// always is; all JSON output is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "outcome/printer.h"
#include "outcome/render.h"
#include "outcome/sanitize.h"
#include "platform/json/json.h"

// On: every service field in readable output must be clean, and JSON output
// must be valid UTF-8 even when a raw fragment carries invalid bytes inside
// its strings. Off: inputs that put control characters into the evidence
// tier, observed time or search tools, or invalid UTF-8 into a fragment, are
// not held to those two rules (for branches where they are not yet met).
#ifndef VELMAR_FUZZ_STRICT_SERVICE_TEXT
#define VELMAR_FUZZ_STRICT_SERVICE_TEXT 1
#endif

namespace {

namespace json = velmar::platform::json;
using velmar::fuzz::HasControl;
using velmar::fuzz::IsValidUtf8;
using velmar::platform::StringWriter;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True when a member of obj named key (in any letter case) is a string, or a
// list holding a string, with a control character once decoded.
bool controlIn(const json::Node& obj, std::string_view key) {
  if (obj.Kind != json::Kind::Object) return false;
  for (const auto& [name, value] : obj.Members) {
    if (lower(name) != key) continue;
    if (value.Kind == json::Kind::String && HasControl(value.Text)) return true;
    for (const json::Node& item : value.Items) {
      if (item.Kind == json::Kind::String && HasControl(item.Text)) return true;
    }
  }
  return false;
}

// True when the fragments put control characters into the fields that
// readable output shows without cleaning.
bool rawServiceControls(const std::string& evidences, const std::string& stats) {
  if (auto ev = json::Document::Parse(evidences)) {
    for (const json::Node& item : ev->Root().Items) {
      if (controlIn(item, "evidencetier") || controlIn(item, "observedat")) return true;
    }
  }
  auto st = json::Document::Parse(stats);
  return st && controlIn(st->Root(), "searchtools");
}

void checkReadable(const std::string& text, bool relaxed) {
  FUZZ_CHECK(IsValidUtf8(text), "readable output is not UTF-8");
  FUZZ_CHECK(relaxed || !HasControl(text, "\n"), "readable output holds a control character");
}

void checkJSONText(const std::string& text, bool fragmentsUtf8) {
  FUZZ_CHECK(!text.empty() && text.back() == '\n', "JSON output without its line feed");
  FUZZ_CHECK(json::Valid(text), "JSON output is not JSON");
  FUZZ_CHECK(IsValidUtf8(text) || (!VELMAR_FUZZ_STRICT_SERVICE_TEXT && !fragmentsUtf8),
             "JSON output is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (parts.size() < 4) {
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.emplace_back(rest);
  parts.resize(5);
  const std::string& jobID = parts[0];
  const std::string& evidences = parts[1];
  const std::string& stats = parts[2];
  const std::string& message = parts[3];
  const std::string& status = parts[4];
  const std::string ev = evidences.empty() ? "[]" : evidences;
  const std::string st = stats.empty() ? "{}" : stats;
  const bool relaxed = !VELMAR_FUZZ_STRICT_SERVICE_TEXT && rawServiceControls(ev, st);
  const bool fragmentsUtf8 = IsValidUtf8(ev) && IsValidUtf8(st);

  // Readable: the evidence list, the statistics line, and both together.
  StringWriter list, line, both;
  velmar::outcome::renderEvidencesHuman(list, ev);
  velmar::outcome::renderStatsHuman(line, st);
  velmar::outcome::renderResultTo(both, false, jobID, evidences, stats);
  FUZZ_CHECK(both.Text() == list.Text() + line.Text(), "readable result is not list + stats");
  if (list.Text() != ev + "\n") checkReadable(list.Text(), relaxed);
  checkReadable(line.Text(), relaxed);

  // The outcome keeps the bytes its evidence list points into.
  auto held = std::make_shared<const std::string>(evidences);
  velmar::outcome::Outcome terminal = velmar::outcome::TerminalJob{.Command = "result",
                                                                   .Status = status,
                                                                   .JobID = jobID,
                                                                   .Message = message,
                                                                   .Evidences = *held};
  terminal.Keep = held;
  StringWriter termOut, termErr;
  FUZZ_CHECK(velmar::outcome::PrintOutcome(terminal, termOut, termErr, false) == 1,
             "terminal job without exit code 1");
  FUZZ_CHECK(termOut.Text() == list.Text(), "terminal job prints another evidence list");

  // JSON: the result document.
  StringWriter doc;
  velmar::outcome::renderResultTo(doc, true, jobID, evidences, stats);
  if (json::Valid(ev) && json::Valid(st)) {
    checkJSONText(doc.Text(), fragmentsUtf8);
    auto parsed = json::Document::Parse(doc.Text());
    const json::Node& root = parsed->Root();
    FUZZ_CHECK(root.Kind == json::Kind::Object && root.Members.size() == 3 &&
                   root.Members[0].first == "job_id" && root.Members[1].first == "evidences" &&
                   root.Members[2].first == "stats",
               "result document without exactly job_id, evidences, stats");
    FUZZ_CHECK(!IsValidUtf8(jobID) || root.Members[0].second.Text == jobID,
               "job id does not read back");
    FUZZ_CHECK(json::Compact(root.Members[1].second.Raw).value() == json::Compact(ev).value() &&
                   json::Compact(root.Members[2].second.Raw).value() == json::Compact(st).value(),
               "fragments changed on their way into the result document");
  } else {
    // A fragment that is not JSON on its own is never re-read as part of a
    // larger document: the fragments are joined as they are, unindented.
    const std::string text =
        "{\"job_id\":" + json::Quote(jobID) + ",\"evidences\":" + ev + ",\"stats\":" + st + "}";
    FUZZ_CHECK(doc.Text() == text + "\n",
               "result document with a bad fragment not written as formed");
  }

  // JSON: the terminal-job object.
  StringWriter obj, objErr;
  (void)velmar::outcome::PrintOutcome(terminal, obj, objErr, true);
  FUZZ_CHECK(objErr.Text().empty(), "terminal job in JSON mode wrote to stderr");
  checkJSONText(obj.Text(), IsValidUtf8(ev));
  auto parsed = json::Document::Parse(obj.Text());
  const std::string cleaned = velmar::outcome::SanitizeDetail(message).Release();
  bool sawMessage = false;
  for (const auto& [key, value] : parsed->Root().Members) {
    if (key == "message") sawMessage = value.Text == cleaned;
  }
  FUZZ_CHECK(sawMessage, "terminal job message is not the cleaned message");
  return 0;
}
