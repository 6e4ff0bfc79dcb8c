// Double-quoted, backslash-escaped strings for messages.
#include "platform/quote.h"

#include "platform/utf8.h"

namespace velmar::platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    char32_t c = r.CodePoint;
    if (!r.Valid) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[0]), 2);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Controls with a one-letter escape, indexed by their code.
      static constexpr char kNamed[] = "\0\0\0\0\0\0\0abtnvfr";
      if (c < sizeof kNamed - 1 && kNamed[c] != '\0') {
        out += '\\';
        out += kNamed[c];
      } else {
        appendHex(out, "\\x", static_cast<unsigned>(c), 2);
      }
    } else if (c <= 0x9F || c == 0x2028 || c == 0x2029) {
      appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    } else {
      out.append(s.substr(0, r.Length));
    }
    s.remove_prefix(r.Length);
  }
  out += '"';
  return out;
}

}  // namespace velmar::platform
