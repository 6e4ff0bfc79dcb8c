// Fuzz target for URL parsing and the login URL check. The input is the
// endpoint, a line feed, then the login URL. A parsed host must be exactly
// what ends the written authority, so that a browser reaches the host that
// was checked; the login check must pass exactly when the scheme is http or
// https and the hosts match byte for byte; its message is UTF-8 without
// control characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/login.h"
#include "fuzz_check.h"
#include "platform/url.h"

namespace {

using velmar::fuzz::HasControl;
using velmar::fuzz::IsValidUtf8;
using velmar::platform::ParseURL;
using velmar::platform::URL;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Checks a parsed URL against the text it came from.
void checkParsed(std::string_view text, const URL& u) {
  for (const std::string* part :
       {&u.Scheme, &u.UserInfo, &u.Host, &u.Path, &u.Query, &u.Fragment}) {
    FUZZ_CHECK(IsValidUtf8(*part) && !HasControl(*part), "URL part with a control or bad UTF-8");
  }
  FUZZ_CHECK(lower(u.Scheme) == u.Scheme, "scheme not folded to lower case");
  std::string_view rest = text;
  if (!u.Scheme.empty()) {
    FUZZ_CHECK(lower(rest.substr(0, u.Scheme.size())) == u.Scheme &&
                   rest.substr(u.Scheme.size(), 1) == ":",
               "scheme is not what the text starts with");
    rest.remove_prefix(u.Scheme.size() + 1);
  }
  if (!u.HasAuthority) {
    FUZZ_CHECK(u.Host.empty() && u.UserInfo.empty(), "host without an authority");
    return;
  }
  FUZZ_CHECK(rest.substr(0, 2) == "//", "authority without //");
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  FUZZ_CHECK(u.Host.find_first_of("@/\\?#") == std::string::npos, "host holds a delimiter");
  FUZZ_CHECK(u.UserInfo.find_first_of("@/\\?#") == std::string::npos,
             "user information holds a delimiter");
  // The host is the whole authority or what follows its last "@".
  const bool whole = authority == u.Host && u.UserInfo.empty();
  const bool afterAt = authority.size() > u.Host.size() &&
                       authority.substr(authority.size() - u.Host.size()) == u.Host &&
                       authority[authority.size() - u.Host.size() - 1] == '@' &&
                       authority.substr(0, authority.size() - u.Host.size() - 1) == u.UserInfo;
  FUZZ_CHECK(whole || afterAt, "host is not what ends the authority");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string endpoint(input.substr(0, lf));
  const std::string login(lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1));

  auto u = ParseURL(login);
  if (u) checkParsed(login, *u);
  auto e = ParseURL(endpoint);
  if (e) checkParsed(endpoint, *e);
  for (const auto* r : {&u, &e}) {
    if (!*r) {
      const std::string& msg = r->error().Message();
      FUZZ_CHECK(IsValidUtf8(msg) && !HasControl(msg), "parse error with a control or bad UTF-8");
    }
  }

  auto checked = velmar::cmd::validateLoginURL(login, endpoint);
  const bool want = u && (u->Scheme == "http" || u->Scheme == "https") && e && !u->Host.empty() &&
                    u->Host == e->Host;
  FUZZ_CHECK(checked.has_value() == want, "login check disagrees with the parsed hosts");
  if (!checked) {
    const std::string& msg = checked.error().Message();
    FUZZ_CHECK(IsValidUtf8(msg) && !HasControl(msg), "login check message with a control");
  }
  // A URL checked against itself fails only on its scheme or an empty host.
  const bool self = u && (u->Scheme == "http" || u->Scheme == "https") && !u->Host.empty();
  FUZZ_CHECK(velmar::cmd::validateLoginURL(login, login).has_value() == self,
             "login URL checked against itself");
  return 0;
}
