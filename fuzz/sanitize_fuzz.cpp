// Fuzz target for the cleaning of outside text and for %q quoting. Cleaned
// text is valid UTF-8 without control characters (line feeds kept only by
// the multi-line form), cleaning twice changes nothing, and the one-line
// form is the multi-line form with line breaks as blanks, cut at 512 code
// points; on well-formed input the form that skips the UTF-8 check agrees
// with the checking one. Quoted text is valid UTF-8 without raw controls and unquotes back
// to the input byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "outcome/sanitize.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace {

using velmar::fuzz::HasControl;
using velmar::fuzz::IsValidUtf8;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The first limit code points of valid UTF-8 text, and whether more followed.
std::string firstCodePoints(std::string_view s, size_t limit, bool* cut) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < limit; n++) {
    i++;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
  }
  *cut = i < s.size();
  return std::string(s.substr(0, i));
}

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads back the escapes that quoting writes; nullopt on anything else.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  auto hex = [](std::string_view h, unsigned* v) {
    *v = 0;
    for (char c : h) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      *v = *v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  for (size_t i = 0; i < q.size(); i++) {
    if (q[i] == '"') return std::nullopt;
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    const std::string_view named = "a\ab\bf\fn\nr\rt\tv\v\"\"\\\\";
    unsigned v = 0;
    if (size_t k = named.find(q[i]); k != std::string_view::npos && k % 2 == 0) {
      out += named[k + 1];
    } else if (q[i] == 'x' && hex(q.substr(i + 1, 2), &v) && i + 2 < q.size()) {
      out += static_cast<char>(v);
      i += 2;
    } else if (q[i] == 'u' && i + 4 < q.size() && hex(q.substr(i + 1, 4), &v)) {
      appendUtf8(out, v);
      i += 4;
    } else if (q[i] == 'U' && i + 8 < q.size() && hex(q.substr(i + 1, 8), &v) && v > 0xFFFF &&
               v <= 0x10FFFF) {
      appendUtf8(out, v);
      i += 8;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string detail = velmar::outcome::SanitizeDetail(text).Release();
  const std::string multi = velmar::outcome::SanitizeMultiline(text).Release();
  FUZZ_CHECK(IsValidUtf8(detail), "SanitizeDetail gave invalid UTF-8");
  FUZZ_CHECK(IsValidUtf8(multi), "SanitizeMultiline gave invalid UTF-8");
  FUZZ_CHECK(!HasControl(detail), "SanitizeDetail kept a control character");
  FUZZ_CHECK(!HasControl(multi, "\n"), "SanitizeMultiline kept a control character");
  FUZZ_CHECK(velmar::outcome::SanitizeDetail(detail) == detail, "SanitizeDetail twice differs");
  FUZZ_CHECK(velmar::outcome::SanitizeMultiline(multi) == multi, "SanitizeMultiline twice differs");

  // With CR and LF turned into blanks first, the multi-line form cut at 512
  // code points is the one-line form.
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  bool cut = false;
  std::string want = firstCodePoints(velmar::outcome::SanitizeMultiline(flat), 512, &cut);
  if (cut) want += kEllipsis;
  FUZZ_CHECK(detail == want, "SanitizeDetail is not the flattened multi-line form cut at 512");

  // The input with every byte that breaks UTF-8 dropped, controls kept.
  std::string wellFormed;
  for (size_t i = 0; i < text.size();) {
    const velmar::platform::Rune r = velmar::platform::DecodeRune(text.substr(i));
    if (r.Valid) wellFormed.append(text.substr(i, r.Length));
    i += r.Length;
  }
  FUZZ_CHECK(velmar::outcome::SanitizeMultilineWellFormed(wellFormed) ==
                 velmar::outcome::SanitizeMultiline(wellFormed),
             "SanitizeMultilineWellFormed differs on well-formed text");

  const std::string quoted = velmar::platform::Quote(text);
  FUZZ_CHECK(IsValidUtf8(quoted), "Quote gave invalid UTF-8");
  FUZZ_CHECK(!HasControl(quoted), "Quote kept a control character");
  for (size_t i = 0; i + 1 < quoted.size(); i++) {
    const auto b0 = static_cast<unsigned char>(quoted[i]);
    const auto b1 = static_cast<unsigned char>(quoted[i + 1]);
    FUZZ_CHECK(b0 != 0xC2 || b1 > 0x9F, "Quote kept a C1 control");
  }
  FUZZ_CHECK(quoted.find("\xE2\x80\xA8") == std::string::npos &&
                 quoted.find("\xE2\x80\xA9") == std::string::npos,
             "Quote kept a line or paragraph separator");
  const auto unquoted = unquote(quoted);
  FUZZ_CHECK(unquoted.has_value(), "Quote wrote an escape it does not define");
  FUZZ_CHECK(*unquoted == text, "Quote does not read back as its input");
  return 0;
}
