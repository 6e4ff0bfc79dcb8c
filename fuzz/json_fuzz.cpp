// Fuzz target for the JSON reader and the raw-fragment operations: they must
// agree on which texts are JSON, never crash, and the re-writers must give
// valid text that compacts back to the same bytes. Strings written by the
// encoder must be valid UTF-8 JSON that reads back as the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/json/json.h"

namespace json = velmar::platform::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Any bytes as a string value: valid UTF-8 JSON that reads back as the input
  // when the input is valid UTF-8.
  const std::string quoted = json::Quote(text);
  FUZZ_CHECK(velmar::fuzz::IsValidUtf8(quoted), "quoted string is not UTF-8");
  FUZZ_CHECK(!velmar::fuzz::HasControl(quoted, "\x7f"), "quoted string holds a raw C0 control");
  FUZZ_CHECK(json::Encode(json::Value(std::string(text))).value() == quoted,
             "Encode and Quote differ on a string");
  auto back = json::Document::Parse(quoted);
  FUZZ_CHECK(back.has_value(), "quoted string does not parse");
  FUZZ_CHECK(back->Root().Kind == json::Kind::String, "quoted string reads as no string");
  FUZZ_CHECK(!velmar::fuzz::IsValidUtf8(text) || back->Root().Text == text,
             "quoted string reads back as other text");

  const bool valid = json::Valid(text);
  auto doc = json::Document::Parse(text);
  auto compact = json::Compact(text);
  auto indented = json::Indent(text, " ", "\t");
  FUZZ_CHECK(doc.has_value() == valid, "Parse and Valid disagree");
  FUZZ_CHECK(compact.has_value() == valid, "Compact and Valid disagree");
  FUZZ_CHECK(indented.has_value() == valid, "Indent and Valid disagree");
  FUZZ_CHECK(json::Encode(json::Value::Raw(std::string(text))).has_value() == (valid || size == 0),
             "a raw fragment is encoded although invalid, or refused although valid");
  if (!valid) return 0;

  FUZZ_CHECK(doc->Root().Raw.size() <= size, "root spans more than the text");
  FUZZ_CHECK(json::Valid(*compact) && json::Valid(*indented), "re-written text is invalid");
  FUZZ_CHECK(json::Compact(*compact).value() == *compact, "compacting twice changes the text");
  FUZZ_CHECK(json::Compact(*indented).value() == *compact, "indent then compact differs");
  auto twoBlanks = json::Indent(*compact, "", "  ");
  FUZZ_CHECK(twoBlanks && json::Compact(*twoBlanks).value() == *compact,
             "indenting the compact text loses bytes");
  FUZZ_CHECK(json::Document::Parse(*compact).has_value(), "compact text does not parse");
  // A raw fragment is written exactly as Compact writes it.
  FUZZ_CHECK(json::Encode(json::Value::Raw(std::string(text))).value() == *compact,
             "raw fragment is not written as Compact writes it");
  // A decoded string is valid UTF-8, so quoting and reading it back is exact.
  if (doc->Root().Kind == json::Kind::String) {
    FUZZ_CHECK(velmar::fuzz::IsValidUtf8(doc->Root().Text), "decoded string is not UTF-8");
    auto again = json::Document::Parse(json::Quote(doc->Root().Text));
    FUZZ_CHECK(again && again->Root().Text == doc->Root().Text, "string does not round-trip");
  }
  return 0;
}
