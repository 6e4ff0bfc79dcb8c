// Double-quoted, backslash-escaped strings for messages; runs of printable
// ASCII are copied whole.
#include "platform/quote.h"

#include "platform/byte_scan.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace velmar::platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The first byte that is not printable ASCII or that is a quote or backslash.
size_t plainEnd(std::string_view s, size_t i) {
  return bytes::Find<bytes::Class{
      .Any = {0x7F, '"', '\\'}, .Count = 3, .Below = 0x20, .NonAscii = true}>(s, i);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const size_t end = plainEnd(s, i);
    out.append(s, i, end - i);
    i = end;
    if (i >= s.size()) break;
    const Rune r = DecodeRune(s.substr(i));
    const char32_t c = r.CodePoint;
    if (!r.Valid) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
    } else if (c == '"' || c == '\\') {
      out += '\\';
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
    } else if (!IsPrintable(c)) {
      if (c <= 0xFFFF) {
        appendHex(out, "\\u", static_cast<unsigned>(c), 4);
      } else {
        appendHex(out, "\\U", static_cast<unsigned>(c), 8);
      }
    } else {
      out.append(s, i, r.Length);
    }
    i += r.Length;
  }
  out += '"';
  return out;
}

}  // namespace velmar::platform
