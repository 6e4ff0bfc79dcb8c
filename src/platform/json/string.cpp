// JSON strings and values as views: decoding a string token, writing one
// UTF-8-safe, walking an array's elements and telling a value's kind, all
// over runs of plain bytes found a word at a time.
#include <string>

#include "platform/byte_scan.h"
#include "platform/json/json.h"
#include "platform/json/scan.h"
#include "platform/utf8.h"

namespace velmar::platform::json {

namespace detail {

namespace {

namespace bytes = platform::bytes;

constexpr char32_t kReplacement = 0xFFFD;

// The four hex digits of a \u escape that the scanner has already checked.
char32_t hex4(std::string_view s) {
  char32_t v = 0;
  for (char c : s.substr(0, 4)) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<char32_t>(c - 'a' + 10);
    } else {
      v |= static_cast<char32_t>(c - 'A' + 10);
    }
  }
  return v;
}

// The first backslash or non-ASCII byte at or after i.
size_t plainEnd(std::string_view s, size_t i) {
  return bytes::Find<bytes::Class{.Any = {'\\'}, .Count = 1, .NonAscii = true}>(s, i);
}

// The end of the run from i that decodes to itself: ASCII other than a
// backslash, and well-formed multi-byte characters.
size_t verbatimEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  i = plainEnd(s, i);
  while (i < n && s[i] != '\\') {
    const size_t len = MultiByteLength(s, i);
    if (len == 0) return i;  // an ill-formed sequence
    i += len;
    if (i < n && static_cast<unsigned char>(s[i]) < 0x80) i = plainEnd(s, i);
  }
  return i;
}

// The first byte that may need rewriting on output: non-ASCII, and with html
// also < > &.
size_t outputEnd(std::string_view s, size_t i, bool html) {
  if (!html) return SkipAscii(s, i);
  return bytes::Find<bytes::Class{.Any = {'<', '>', '&'}, .Count = 3, .NonAscii = true}>(s, i);
}

}  // namespace

void decodeString(std::string_view token, std::string* out) {
  const std::string_view s = token.substr(1, token.size() - 2);
  out->clear();
  // Escapes only shorten the text; only ill-formed bytes, rare, lengthen it.
  out->reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Everything up to the next escape or ill-formed byte goes out whole.
    const size_t end = verbatimEnd(s, i);
    out->append(s, i, end - i);
    i = end;
    if (i >= s.size()) break;
    if (s[i] != '\\') {
      AppendRune(kReplacement, out);
      ++i;
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        char32_t cp = hex4(s.substr(i));
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate pairs only with a low one escaped right after it.
          char32_t low = 0;
          if (s.substr(i, 2) == "\\u" && s.size() >= i + 6) low = hex4(s.substr(i + 2));
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            cp = kReplacement;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = kReplacement;
        }
        AppendRune(cp, out);
        break;
      }
      default:
        out->push_back(e);  // " \ /
    }
  }
}

void appendStringBody(std::string_view body, bool html, std::string* out) {
  size_t i = 0;
  while (i < body.size()) {
    const size_t end = outputEnd(body, i, html);
    out->append(body, i, end - i);
    i = end;
    if (i >= body.size()) break;
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x80) {
      out->append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
      ++i;
      continue;
    }
    i = appendNonAscii(body, i, html, out);
  }
}

size_t appendNonAscii(std::string_view s, size_t i, bool html, std::string* out) {
  const size_t end = SkipMultiByte(s, i);
  if (end == i) {
    out->append("\\ufffd");
    return i + DecodeRune(s.substr(i)).Length;
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; E2 only ever leads.
  const std::string_view run = s.substr(i, end - i);
  size_t from = 0;
  for (size_t at = 0; html && (at = run.find("\xE2\x80", at)) != std::string_view::npos; at += 3) {
    const auto third = static_cast<unsigned char>(run[at + 2]);
    if (third != 0xA8 && third != 0xA9) continue;
    out->append(run, from, at - from);
    out->append(third == 0xA8 ? "\\u2028" : "\\u2029");
    from = at + 3;
  }
  out->append(run, from, run.size() - from);
  return end;
}

}  // namespace detail

ArrayElements::ArrayElements(std::string_view text) : t_(text) {
  i_ = detail::skipSpace(t_, 0);
  if (i_ >= t_.size() || t_[i_] != '[') return;
  i_ = detail::skipSpace(t_, i_ + 1);
  done_ = i_ >= t_.size() || t_[i_] == ']';
}

bool ArrayElements::Next(std::string_view* element) {
  if (done_) return false;
  const size_t end = detail::skipValue(t_, i_);
  *element = t_.substr(i_, end - i_);
  i_ = detail::skipSpace(t_, end);
  if (i_ < t_.size() && t_[i_] == ',') {
    i_ = detail::skipSpace(t_, i_ + 1);
  } else {
    done_ = true;
  }
  return true;
}

Kind KindOf(std::string_view text) {
  const size_t i = detail::skipSpace(text, 0);
  switch (i < text.size() ? text[i] : 'n') {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      return Kind::Number;
  }
}

}  // namespace velmar::platform::json
