// Trimming, splitting and replacing on byte strings holding UTF-8.
#include "platform/strings.h"

#include "platform/unicode.h"
#include "platform/utf8.h"

namespace velmar::platform {
namespace {

// Length of the white-space character ending at s[end-1], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return IsSpace(last) ? 1 : 0;
  // Tries growing tails until one decodes as a single whole character: for U+3000 (E3 80 80) the
  // last two bytes are invalid alone, and all three match.
  for (size_t len = 2; len <= 4 && len <= end; len++) {
    const Rune r = DecodeRune(s.substr(end - len, len));
    if (r.Valid && r.Length == len) return IsSpace(r.CodePoint) ? len : 0;
  }
  return 0;
}

}  // namespace

// The result points into s, so it is valid only as long as the bytes behind s are.
std::string_view TrimSpaceView(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Rune r = DecodeRune(s.substr(begin));
    if (!r.Valid || !IsSpace(r.CodePoint)) break;
    begin += r.Length;
  }
  size_t end = s.size();
  while (end > begin) {
    // Cut at begin so that the backward search cannot reach into white space already removed from
    // the front.
    const size_t n = spaceBefore(s.substr(begin), end - begin);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  // An empty sep would match without moving start forward, and the loop would not end.
  for (size_t pos = s.find(sep); pos != std::string_view::npos; pos = s.find(sep, start)) {
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  // The rest is added even when empty: "a," gives "a" and "", and an empty s gives one empty part.
  parts.emplace_back(s.substr(start));
  return parts;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  // The search goes on in s after the match, so inserted text is not searched again: "aaa" with
  // "aa" to "b" gives "ba".
  for (size_t pos = s.find(from); pos != std::string_view::npos; pos = s.find(from, start)) {
    out.append(s.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  // Zero divides evenly too, so it needs its own test to be shown in bytes.
  if (bytes == 0 || bytes % kMiB != 0) return std::to_string(bytes) + " 字节";
  return std::to_string(bytes / kMiB) + " MiB";
}

}  // namespace velmar::platform
