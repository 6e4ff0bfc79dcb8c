// Cleaning of outside text (service replies, stream events, network and parser
// errors) so that it stays on the lines where the program prints it.
#include "outcome/sanitize.h"

#include <algorithm>

#include "outcome/secrets.h"
#include "platform/byte_scan.h"
#include "platform/utf8.h"

namespace velmar::outcome {
namespace {

constexpr std::size_t kDetailLimit = 512;  // code points
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Walks text once, copying runs of printable ASCII whole; line feeds are kept
// when keepLineFeeds, else blanks. Stops after limit code points have been
// written and reports whether more followed.
std::string clean(std::string_view text, bool keepLineFeeds, std::size_t limit, bool* cut) {
  std::string out;
  out.reserve(text.size());
  std::size_t count = 0;
  *cut = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = platform::SkipPrintableAscii(text, i);
    if (end > i) {
      const std::size_t take = std::min(end - i, limit - count);
      out.append(text, i, take);
      count += take;
      i += take;
      if (i < end) {
        *cut = true;
        break;
      }
      if (i >= text.size()) break;
    }
    // Well-formed non-ASCII text is copied a run at a time while the run
    // fits in what is left of the limit.
    if (const std::size_t run = platform::SkipMultiByte(text, i); run > i) {
      std::size_t runes = 0;
      for (std::size_t k = i; k < run; ++k) {
        runes += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
      }
      if (runes <= limit - count) {
        out.append(text, i, run - i);
        count += runes;
        i = run;
        continue;
      }
    }
    const platform::Rune r = platform::DecodeRune(text.substr(i));
    const std::string_view bytes = text.substr(i, r.Length);
    i += r.Length;
    const char32_t c = r.CodePoint;
    std::string_view mapped;
    if (!r.Valid) {
      mapped = kReplacement;
    } else if (c == '\t' || (c == '\r' && !keepLineFeeds) || (c == '\n' && !keepLineFeeds)) {
      mapped = " ";
    } else if (c == '\n') {
      mapped = "\n";
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else {
      mapped = bytes;
    }
    if (count == limit) {
      *cut = true;
      break;
    }
    out.append(mapped);
    count++;
  }
  return out;
}

}  // namespace

CleanText SanitizeDetail(std::string_view text) {
  std::string masked;
  text = MaskSecretsView(text, &masked);
  bool cut = false;
  std::string out = clean(text, false, kDetailLimit, &cut);
  if (cut) out.append(kEllipsis);
  return CleanText(std::move(out));
}

CleanText SanitizeMultiline(std::string_view text) {
  std::string masked;
  text = MaskSecretsView(text, &masked);
  bool cut = false;
  return CleanText(clean(text, true, std::string_view::npos, &cut));
}

CleanText SanitizeMultilineWellFormed(std::string_view text) {
  constexpr platform::bytes::Class kControl{.Any = {0x7F}, .Count = 1, .Below = 0x20};
  std::string masked;
  text = MaskSecretsView(text, &masked);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = platform::bytes::Find<kControl>(text, i);
    out.append(text, i, end - i);
    if (end >= text.size()) break;
    if (text[end] == '\t') out += ' ';
    if (text[end] == '\n') out += '\n';
    i = end + 1;
  }
  return CleanText(std::move(out));
}

}  // namespace velmar::outcome
