// URL reference parsing (RFC 3986) for the login URL check, and escaping of a
// single path segment for request paths.
#include "platform/url.h"

#include <cstdio>

#include "platform/quote.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace velmar::platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return c != '\0' && std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isAllDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

std::string codePointName(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<void> checkText(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!r.Valid) return Error("invalid UTF-8 in URL");
    char32_t c = r.CodePoint;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      return Error("invalid control character in URL");
    }
    s.remove_prefix(r.Length);
  }
  return {};
}

// Checks the characters of a reg-name, an IPv4 address or user information:
// unreserved, sub-delims, percent escapes and non-ASCII letters, plus ":" when
// allowColon. what names the part in the error.
Result<void> checkName(std::string_view s, bool allowColon, const char* what) {
  while (!s.empty()) {
    char c = s[0];
    if (c == '%') {
      if (s.size() < 3 || !isHex(s[1]) || !isHex(s[2])) {
        return Error("invalid URL escape " + Quote(s.substr(0, 3)));
      }
      s.remove_prefix(3);
      continue;
    }
    Rune r = DecodeRune(s);
    if (r.CodePoint < 0x80) {
      if (!isUnreserved(c) && !isSubDelim(c) && !(allowColon && c == ':')) {
        return Error("invalid character " + Quote(s.substr(0, 1)) + " in " + what);
      }
    } else if (IsBlankOrFormat(r.CodePoint)) {
      return Error("invalid character " + codePointName(r.CodePoint) + " in " + what);
    }
    s.remove_prefix(r.Length);
  }
  return {};
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool validIPv4(std::string_view s) {
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    int value = 0;
    for (; n < s.size() && n < 4 && isDigit(s[n]); n++) value = value * 10 + (s[n] - '0');
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0') || value > 255) return false;
    s.remove_prefix(n);
  }
  return s.empty();
}

// Groups of 1 to 4 hex digits separated by ":", each worth 16 bits; the last
// group may be an IPv4 address worth 32. Returns the bits, or -1.
int ipv6GroupBits(std::string_view s, bool ipv4Last) {
  if (s.empty()) return 0;
  int bits = 0;
  while (true) {
    std::size_t colon = s.find(':');
    std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && ipv4Last && validIPv4(group)) return bits + 32;
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (!isHex(c)) return -1;
    }
    bits += 16;
    if (colon == std::string_view::npos) return bits;
    s.remove_prefix(colon + 1);
  }
}

bool validIPv6(std::string_view s) {
  std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) return ipv6GroupBits(s, true) == 128;
  if (s.find("::", gap + 1) != std::string_view::npos) return false;
  std::string_view right = s.substr(gap + 2);
  int left = ipv6GroupBits(s.substr(0, gap), false);
  int rightBits = ipv6GroupBits(right, true);
  // "::" stands for at least one group of zeros.
  return left >= 0 && rightBits >= 0 && left + rightBits <= 112;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool validIPvFuture(std::string_view s) {
  if (s.empty() || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  for (std::size_t i = 1; i < dot; i++) {
    if (!isHex(s[i])) return false;
  }
  for (std::size_t i = dot + 1; i < s.size(); i++) {
    if (!isUnreserved(s[i]) && !isSubDelim(s[i]) && s[i] != ':') return false;
  }
  return true;
}

// An IPv6 address with an optional zone ("%25" and the zone's name), or an
// IPvFuture literal: what stands between "[" and "]".
bool validIPLiteral(std::string_view s) {
  if (validIPvFuture(s)) return true;
  std::size_t zone = s.find('%');
  if (zone == std::string_view::npos) return validIPv6(s);
  std::string_view name = s.substr(zone);
  if (name.substr(0, 3) != "%25" || name.size() == 3) return false;
  name.remove_prefix(3);
  for (std::size_t i = 0; i < name.size(); i++) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || !isHex(name[i + 1]) || !isHex(name[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(name[i])) {
      return false;
    }
  }
  return validIPv6(s.substr(0, zone));
}

Result<void> checkPort(std::string_view colonPort) {
  if (!isAllDigits(colonPort.substr(1))) {
    return Error("invalid port " + Quote(colonPort) + " after host");
  }
  return {};
}

Result<void> parseAuthority(std::string_view authority, URL* u) {
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    if (auto ok = checkName(userInfo, true, "user information"); !ok) return ok.error();
    u->UserInfo = std::string(userInfo);
    authority.remove_prefix(at + 1);
  }
  u->Host = std::string(authority);
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    if (!validIPLiteral(authority.substr(1, close - 1))) {
      return Error("invalid IP literal " + Quote(authority.substr(0, close + 1)) + " in host");
    }
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return {};
    if (rest[0] != ':') return Error("unexpected " + Quote(rest) + " after host");
    return checkPort(rest);
  }
  std::size_t colon = authority.find(':');
  if (auto ok = checkName(authority.substr(0, colon), false, "host name"); !ok) return ok.error();
  if (colon != std::string_view::npos) return checkPort(authority.substr(colon));
  return {};
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  if (auto ok = checkText(text); !ok) return ok.error();
  URL u;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t i = rest.find_first_of(":/?"); i != std::string_view::npos && rest[i] == ':') {
    std::string_view prefix = rest.substr(0, i);
    if (prefix.empty()) return Error("missing protocol scheme");
    if (validScheme(prefix)) {
      for (char c : prefix) {
        u.Scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      rest.remove_prefix(i + 1);
    }
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.Query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    u.HasAuthority = true;
    if (auto ok = parseAuthority(rest.substr(0, slash), &u); !ok) return ok.error();
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  u.Path = std::string(rest);
  return u;
}

std::string PathEscape(std::string_view segment) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    bool keep = isAlpha(c) || isDigit(c) ||
                (c != '\0' && std::string_view("-._~$&+:=@").find(c) != std::string_view::npos);
    if (keep) {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace velmar::platform
