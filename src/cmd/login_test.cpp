// The login URL's checks against the endpoint it was minted by.
#include "cmd/login.h"

#include <gtest/gtest.h>

namespace velmar::cmd {
namespace {

// Runs validateLoginURL over a table of URL and endpoint pairs, comparing the error message in
// full or by prefix. The expected message also shows which check fires first: an empty URL has
// neither scheme nor host, yet must be reported for its scheme.
TEST(ValidateLoginURL, ChecksInOrder) {
  const struct {
    const char* Name;
    std::string Url, Endpoint;
    std::string Want;  // empty: passes; else the message (or its prefix when it ends in "…")
  } cases[] = {
      {"same host", "https://corp.example/login?otp=1", "https://corp.example", ""},
      {"scheme in capitals", "HTTPS://corp.example/x", "https://corp.example", ""},
      {"user information ignored", "https://u:p@corp.example/x", "https://corp.example", ""},
      {"plain http", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/", ""},
      {"empty url", "", "https://corp.example", "scheme \"\" 不是 http/https"},
      {"relative reference", "/login", "https://corp.example", "scheme \"\" 不是 http/https"},
      {"other scheme", "javascript://corp.example/x", "https://corp.example",
       "scheme \"javascript\" 不是 http/https"},
      {"host letter case", "https://Corp.example/x", "https://corp.example",
       "host \"Corp.example\" 与请求端点 host \"corp.example\" 不一致"},
      {"explicit default port", "https://corp.example:443/x", "https://corp.example",
       "host \"corp.example:443\" 与请求端点 host \"corp.example\" 不一致"},
      {"no host", "https:///x", "https://corp.example",
       "host \"\" 与请求端点 host \"corp.example\" 不一致"},
      {"control character", "https://corp.example/\x1b[2J", "https://corp.example", "无法解析: …"},
      {"bad port", "https://corp.example:8a/", "https://corp.example", "无法解析: …"},
      {"endpoint does not parse", "https://corp.example/", "https://corp example",
       "无法解析请求端点 \"https://corp example\": …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = validateLoginURL(c.Url, c.Endpoint);
    if (c.Want.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    // Fatal, because error() below needs a failed result; a URL that wrongly passes therefore ends
    // the test and skips the later cases.
    ASSERT_FALSE(r.has_value());
    const std::string ellipsis = "…";
    // The ellipsis takes three bytes in UTF-8, so its size is used instead of 1. A Want of nothing
    // but the ellipsis would be compared literally.
    if (c.Want.size() > ellipsis.size() &&
        c.Want.compare(c.Want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      std::string prefix = c.Want.substr(0, c.Want.size() - ellipsis.size());
      EXPECT_EQ(r.error().Message().substr(0, prefix.size()), prefix);
      // The parser's own wording is not pinned, but some reason must follow the prefix.
      EXPECT_GT(r.error().Message().size(), prefix.size());
    } else {
      EXPECT_EQ(r.error().Message(), c.Want);
    }
  }
}

}  // namespace
}  // namespace velmar::cmd
