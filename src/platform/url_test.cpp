// Tests for URL reference parsing and path-segment escaping.
#include "platform/url.h"

#include <gtest/gtest.h>

namespace velmar::platform {
namespace {

TEST(ParseURLTest, SplitsReferences) {
  const struct {
    const char* Name;
    std::string In;
    URL Want;
  } cases[] = {
      {"full URL",
       "https://api.velmar.ai/login?t=abc#top",
       {"https", "", "api.velmar.ai", true, "/login", "t=abc", "top"}},
      {"scheme folded, host case kept",
       "HTTPS://Example.COM",
       {"https", "", "Example.COM", true, "", "", ""}},
      {"user information apart from host and port",
       "https://u:p%20w@host:8443/x",
       {"https", "u:p%20w", "host:8443", true, "/x", "", ""}},
      {"host after the last @",
       "https://evil.example@api.velmar.ai/",
       {"https", "evil.example", "api.velmar.ai", true, "/", "", ""}},
      {"empty port kept", "http://host:/p", {"http", "", "host:", true, "/p", "", ""}},
      {"IPv4 with port", "http://127.0.0.1:9/", {"http", "", "127.0.0.1:9", true, "/", "", ""}},
      {"IPv6 with port", "http://[::1]:8080/", {"http", "", "[::1]:8080", true, "/", "", ""}},
      {"IPv6 zone kept escaped",
       "http://[fe80::1%25en0]/",
       {"http", "", "[fe80::1%25en0]", true, "/", "", ""}},
      {"escapes in host kept as written",
       "http://b%C3%BCcher.example",
       {"http", "", "b%C3%BCcher.example", true, "", "", ""}},
      {"non-ASCII host",
       "http://m\xC3\xBCnchen.example",
       {"http", "", "m\xC3\xBCnchen.example", true, "", "", ""}},
      {"sub-delims in host",
       "http://a!$&'()*+,;=b/",
       {"http", "", "a!$&'()*+,;=b", true, "/", "", ""}},
      {"authority ends at query",
       "https://host?q=1/2",
       {"https", "", "host", true, "", "q=1/2", ""}},
      {"authority ends at fragment",
       "https://host#a?b",
       {"https", "", "host", true, "", "", "a?b"}},
      {"empty authority", "https://", {"https", "", "", true, "", "", ""}},
      {"blanks tolerated outside the host",
       "http://x/a b?c d#e f",
       {"http", "", "x", true, "/a b", "c d", "e f"}},
      {"bad escape outside the host kept", "http://x/%zz", {"http", "", "x", true, "/%zz", "", ""}},
      {"scheme only", "http:", {"http", "", "", false, "", "", ""}},
      {"no authority after scheme",
       "mailto:u@example.com",
       {"mailto", "", "", false, "u@example.com", "", ""}},
      {"scheme with + - .", "a+b.c-d:x", {"a+b.c-d", "", "", false, "x", "", ""}},
      {"empty", "", {}},
      {"absolute path", "/login?x", {"", "", "", false, "/login", "x", ""}},
      {"network-path reference", "//host/p", {"", "", "host", true, "/p", "", ""}},
      {"digit first: relative", "1abc:def", {"", "", "", false, "1abc:def", "", ""}},
      {"underscore in prefix: relative", "a_b://c", {"", "", "", false, "a_b://c", "", ""}},
      {"colon after slash: relative", "x/y:z", {"", "", "", false, "x/y:z", "", ""}},
      {"colon after fragment: relative", "x#y:z", {"", "", "", false, "x", "", "y:z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = ParseURL(c.In);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Scheme, c.Want.Scheme);
    EXPECT_EQ(got->UserInfo, c.Want.UserInfo);
    EXPECT_EQ(got->Host, c.Want.Host);
    EXPECT_EQ(got->HasAuthority, c.Want.HasAuthority);
    EXPECT_EQ(got->Path, c.Want.Path);
    EXPECT_EQ(got->Query, c.Want.Query);
    EXPECT_EQ(got->Fragment, c.Want.Fragment);
  }
}

TEST(ParseURLTest, RejectsWithReason) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"blank in host", "http://exa mple.com/", R"(invalid character " " in host name)"},
      {"backslash in host", "http://a\\b/", R"(invalid character "\\" in host name)"},
      {"bracket inside a name", "http://a[b]/", R"(invalid character "[" in host name)"},
      {"no-break space in host", "http://a\xC2\xA0z/", "invalid character U+00A0 in host name"},
      {"zero-width space in host", "http://a\xE2\x80\x8Bz/",
       "invalid character U+200B in host name"},
      {"letter in port", "http://host:8a/", R"(invalid port ":8a" after host)"},
      {"second colon", "http://host:80:90", R"(invalid port ":80:90" after host)"},
      {"letter in port after IPv6", "http://[::1]:x", R"(invalid port ":x" after host)"},
      {"text after IPv6", "http://[::1]x/", R"(unexpected "x" after host)"},
      {"unclosed IPv6", "http://[::1/", "missing ']' in host"},
      {"short IPv6", "http://[1:2:3]/", R"(invalid IP literal "[1:2:3]" in host)"},
      {"bad escape in host", "http://ho%zzst/", R"(invalid URL escape "%zz")"},
      {"cut escape in host", "http://host%4", R"(invalid URL escape "%4")"},
      {"@ inside user information", "http://a@b@c/",
       R"(invalid character "@" in user information)"},
      {"blank in user information", "http://a b@c/",
       R"(invalid character " " in user information)"},
      {"empty scheme", "://x", "missing protocol scheme"},
      {"lone colon", ":", "missing protocol scheme"},
      {"tab in host", "http://a\tb", "invalid control character in URL"},
      {"line feed in path", "http://a/b\nc", "invalid control character in URL"},
      {"DEL in query", "http://a/?\x7f", "invalid control character in URL"},
      {"C1 control in fragment", "http://a/#\xC2\x85", "invalid control character in URL"},
      {"NUL", std::string("http://a\0b", 10), "invalid control character in URL"},
      {"invalid UTF-8 in path", "http://a/\xFF", "invalid UTF-8 in URL"},
      {"encoded surrogate in host", "http://a\xED\xA0\x80/", "invalid UTF-8 in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = ParseURL(c.In);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.Want);
  }
}

TEST(ParseURLTest, IPLiterals) {
  const struct {
    std::string Literal;
    bool Valid;
  } cases[] = {
      {"::", true},
      {"::1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"1::8", true},
      {"ABCD:ef01::", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"fe80::1%25a%2Fb", true},
      {"v1.x", true},
      {"VF.a:b!", true},
      {"", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"1::2::3", false},
      {":::", false},
      {":1::", false},
      {"1:", false},
      {"12345::", false},
      {"g::1", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"::1.2.3.256", false},
      {"::1.2.3.04", false},
      {"::1.2.3", false},
      {"1.2.3.4::", false},
      {"fe80::1%en0", false},
      {"fe80::1%25", false},
      {"v.x", false},
      {"v1.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Literal);
    auto got = ParseURL("http://[" + c.Literal + "]/");
    EXPECT_EQ(got.has_value(), c.Valid);
    if (got) {
      EXPECT_EQ(got->Host, "[" + c.Literal + "]");
    }
  }
}

TEST(PathEscapeTest, KeepsOnlySegmentSafeCharacters) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"empty", "", ""},
      {"letters and digits", "AAPL09zz", "AAPL09zz"},
      {"kept punctuation", "-._~$&+:=@", "-._~$&+:=@"},
      {"slash stays one segment", "a/b", "a%2Fb"},
      {"separators and blank", "?;,# %", "%3F%3B%2C%23%20%25"},
      {"other sub-delims", "!*'()", "%21%2A%27%28%29"},
      {"non-ASCII bytes upper-case hex", "\xE4\xB8\xAD", "%E4%B8%AD"},
      {"control bytes", std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PathEscape(c.In), c.Want);
  }
}

}  // namespace
}  // namespace velmar::platform
