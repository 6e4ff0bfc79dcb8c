// libFuzzer entry point over the JSON reader and the raw-fragment operations:
// they must agree on which texts are JSON, never crash, and the re-writers
// must give valid text that compacts back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json.h"

using namespace velmar::platform::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = Valid(text);
  auto doc = Document::Parse(text);
  auto compact = Compact(text);
  auto indented = Indent(text, " ", "\t");
  if (doc.has_value() != valid || compact.has_value() != valid || indented.has_value() != valid) {
    std::abort();
  }
  if (!valid) return 0;
  if (doc->Root().raw.size() > size || !Valid(*compact) || !Valid(*indented)) std::abort();
  if (Compact(*indented).value() != *compact) std::abort();
  // A raw fragment is written exactly as Compact writes it.
  if (Encode(Value::Raw(std::string(text))).value() != *compact) std::abort();
  // A decoded string is valid UTF-8, so quoting and reading it back is exact.
  if (doc->Root().kind == Node::Kind::String) {
    auto back = Document::Parse(Quote(doc->Root().text));
    if (!back || back->Root().text != doc->Root().text) std::abort();
  }
  return 0;
}
