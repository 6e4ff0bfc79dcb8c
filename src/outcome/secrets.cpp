// The secrets of the process and their masking: a search that reads percent
// and JSON escapes as the bytes they stand for, and a set that only grows,
// published to readers on other threads without a lock.
#include "outcome/secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/byte_scan.h"
#include "platform/utf8.h"

namespace velmar::outcome {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(std::string_view text, std::size_t at, char32_t* v) {
  if (at + 4 > text.size()) return false;
  char32_t x = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int h = hexValue(text[k]);
    if (h < 0) return false;
    x = x * 16 + static_cast<char32_t>(h);
  }
  *v = x;
  return true;
}

// The bytes that one escape stands for.
struct Unit {
  std::array<char, 4> Bytes{};
  std::size_t Size = 0;
  std::size_t Length = 0;                        // of the escape in the text; 0: no escape there
  void push_back(char c) { Bytes[Size++] = c; }  // NOLINT(readability-identifier-naming)
  std::string_view View() const { return {Bytes.data(), Size}; }
};

// The escape at text[t], which is '%' or '\': %XX, or a JSON escape, a
// surrogate pair taken whole.
Unit escapeAt(std::string_view text, std::size_t t) {
  Unit u;
  const std::size_t n = text.size();
  if (text[t] == '%') {
    if (t + 2 < n && hexValue(text[t + 1]) >= 0 && hexValue(text[t + 2]) >= 0) {
      u.push_back(static_cast<char>(hexValue(text[t + 1]) * 16 + hexValue(text[t + 2])));
      u.Length = 3;
    }
    return u;
  }
  if (t + 1 >= n) return u;
  constexpr std::string_view kNamed = "\"\\/bfnrt";
  constexpr std::string_view kMeans = "\"\\/\b\f\n\r\t";
  if (const std::size_t k = kNamed.find(text[t + 1]); k != kNone) {
    u.push_back(kMeans[k]);
    u.Length = 2;
    return u;
  }
  char32_t cp = 0;
  if (text[t + 1] != 'u' || !hex4(text, t + 2, &cp)) return u;
  std::size_t length = 6;
  if (cp >= 0xD800 && cp < 0xDC00) {
    char32_t low = 0;
    if (t + 7 >= n || text[t + 6] != '\\' || text[t + 7] != 'u' || !hex4(text, t + 8, &low) ||
        low < 0xDC00 || low >= 0xE000) {
      return u;
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    length = 12;
  } else if (cp >= 0xDC00 && cp < 0xE000) {
    return u;
  }
  platform::AppendRune(cp, &u);
  u.Length = length;
  return u;
}

// Where an occurrence of secret[j..] that starts at text[t] ends, or kNone.
// A '%' or '\' that is itself part of the secret may also start an escape;
// both readings are tried.
std::size_t matchFrom(std::string_view text, std::size_t t, std::string_view secret,
                      std::size_t j) {
  while (j < secret.size()) {
    if (t >= text.size()) return kNone;
    const char c = text[t];
    if (c == '%' || c == '\\') {
      const Unit u = escapeAt(text, t);
      if (u.Length > 0 && secret.substr(j, u.Size) == u.View()) {
        if (c == secret[j]) {
          if (const std::size_t end = matchFrom(text, t + 1, secret, j + 1); end != kNone) {
            return end;
          }
        }
        t += u.Length;
        j += u.Size;
        continue;
      }
    }
    if (c != secret[j]) return kNone;
    ++t;
    ++j;
  }
  return t;
}

}  // namespace

bool SecretSet::Add(std::string_view secret) {
  if (secret.size() < kMinSecretBytes) return false;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return false;
  secrets_.emplace_back(secret);
  shortest_ = shortest_ == 0 ? secret.size() : std::min(shortest_, secret.size());
  // Any byte may be written as a percent escape, and any character as a JSON
  // escape, so '%' and '\' may begin an occurrence of every secret.
  for (const char c : {secret[0], '%', '\\'}) {
    if (starts_.find(c) == kNone) starts_.push_back(c);
  }
  return true;
}

std::optional<std::string> SecretSet::Mask(std::string_view text) const {
  if (secrets_.empty() || text.size() < shortest_) return std::nullopt;
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in *out
  bool open = false;       // a masked span [spanStart, spanEnd) is being extended
  std::size_t spanStart = 0;
  std::size_t spanEnd = 0;
  auto close = [&] {
    if (!out) out.emplace().reserve(text.size());
    out->append(text, copied, spanStart - copied).append(kRedacted);
    copied = spanEnd;
    open = false;
  };
  platform::bytes::ForEachOf(text, starts_, [&](std::size_t i) {
    if (open && i >= spanEnd) close();
    std::size_t end = kNone;
    for (const std::string& s : secrets_) {
      if (s[0] != text[i] && text[i] != '%' && text[i] != '\\') continue;
      if (const std::size_t e = matchFrom(text, i, s, 0); e != kNone && (end == kNone || e > end)) {
        end = e;
      }
    }
    if (end == kNone) return;
    if (!open) {
      open = true;
      spanStart = i;
      spanEnd = end;
    } else {
      spanEnd = std::max(spanEnd, end);
    }
  });
  if (open) close();
  if (out) out->append(text, copied);
  return out;
}

namespace {

// The process's set: each change publishes a new set, and every set
// published stays alive, so that a reader never needs a lock. The sets are
// few: one per distinct secret.
class Registry {
 public:
  void Add(std::string_view secret) {
    std::lock_guard<std::mutex> lock(mu_);
    const SecretSet* now = current_.load(std::memory_order_relaxed);
    auto next = std::make_unique<SecretSet>(now != nullptr ? *now : SecretSet());
    if (!next->Add(secret)) return;
    current_.store(next.get(), std::memory_order_release);
    published_.push_back(std::move(next));
  }
  const SecretSet* Current() const { return current_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<SecretSet>> published_;
  std::atomic<const SecretSet*> current_{nullptr};
};

// Never destroyed: threads of an MCP server may still read it during exit.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// s with each %XX replaced by its byte.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

void RememberSecret(std::string_view secret) { registry().Add(secret); }

void RememberURLPassword(std::string_view url) {
  // The authority runs to the last "@" before any query or fragment; a
  // password may hold a "/" that a strict parser would take for the path.
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == kNone ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t at = rest.rfind('@');
  if (at == kNone) return;
  const std::string_view userinfo = rest.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == kNone) return;
  const std::string_view password = userinfo.substr(colon + 1);
  RememberSecret(password);
  RememberSecret(percentDecoded(password));
}

std::optional<std::string> MaskSecrets(std::string_view text) {
  const SecretSet* s = registry().Current();
  if (s == nullptr) return std::nullopt;
  return s->Mask(text);
}

std::string_view MaskSecretsView(std::string_view text, std::string* keep) {
  auto masked = MaskSecrets(text);
  if (!masked) return text;
  *keep = std::move(*masked);
  return *keep;
}

}  // namespace velmar::outcome
