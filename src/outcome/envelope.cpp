// Error envelope and indented JSON output.
#include "outcome/envelope.h"

#include "outcome/note.h"

namespace velmar::outcome {

using platform::json::Value;

std::string encodeEnvelope(const AgentError& e) {
  const CategoryRow& row = Row(e.Category);
  Value resume = e.ResumeCommand ? Value(*e.ResumeCommand) : Value::Null();
  Value record = Value::Record({{"command", e.Command},
                                {"error", row.Name},
                                {"recoverable", row.Recoverable},
                                {"resume_command", resume},
                                {"instruction", e.Instruction}});
  // Plain strings, a boolean and a null: this encoding cannot fail.
  auto text = platform::json::Encode(record);
  return (text ? *text : std::string()) + "\n";
}

int emitAgentError(platform::Writer& out, platform::Writer& err, bool jsonMode, int code,
                   const AgentError& e) {
  if (jsonMode) {
    out.Write(encodeEnvelope(e));
    return code;
  }
  std::string text;
  AppendNote(&text, CleanText::Own(e.Command + " " + e.Readable.value_or(e.Instruction)));
  text += e.Usage;
  err.Write(text);
  return code;
}

void writeJSON(platform::Writer& w, const Value& value) {
  // Written as it is made: a large evidence list is not held a second time.
  if (platform::json::EncodeIndentTo(value, "\n", w)) return;
  auto text = platform::json::EncodeIndent(value);
  if (!text && value.kind() == Value::Kind::Object) {
    auto members = value.Members();
    members.erase("evidences");
    members.erase("stats");
    text = platform::json::EncodeIndent(Value::Object(std::move(members)));
  }
  w.Write((text ? *text : std::string(kEncodeFailedDocument)) + "\n");
}

}  // namespace velmar::outcome
