// Tests for finding and masking secrets in every encoding a server may use.
#include "outcome/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::outcome {
namespace {

// "/", "+", "=" and "&" make its raw, JSON and percent forms differ.
const std::string kToken = "tk/Sec+r&9=zQ";

TEST(SecretSetTest, MasksEveryFormOfTheSecret) {
  SecretSet set;
  ASSERT_TRUE(set.Add(kToken));
  ASSERT_TRUE(set.Add("p%w\\9"));
  ASSERT_TRUE(set.Add("n\xC3\xA9-\xF0\x9F\x94\x91"));  // "né-" and U+1F511
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"raw", "Bearer tk/Sec+r&9=zQ.", "Bearer <redacted>."},
      {"JSON, slash escaped", R"({"e":"tk\/Sec+r&9=zQ"})", R"({"e":"<redacted>"})"},
      {"JSON, \\u escapes of both cases", R"(tk\u002fSec\u002Br\u00269=zQ)", "<redacted>"},
      {"percent, upper hex", "t=tk%2FSec%2Br%269%3DzQ&x", "t=<redacted>&x"},
      {"percent, lower hex", "tk%2fSec%2br%269%3dzQ", "<redacted>"},
      {"percent, slash left as it is", "tk/Sec%2Br%269%3DzQ", "<redacted>"},
      {"letters percent-encoded too", "%74%6B%2FSec+r&9=zQ", "<redacted>"},
      {"'%' and '\\' of the secret, raw", "p%w\\9", "<redacted>"},
      {"'%' and '\\' of the secret, encoded", "p%25w%5C9 p%w\\\\9", "<redacted> <redacted>"},
      {"non-ASCII as \\u and a surrogate pair", R"(n\u00e9-\ud83d\udd11)", "<redacted>"},
      {"non-ASCII percent-encoded", "n%C3%A9-%F0%9F%94%91", "<redacted>"},
      {"adjacent occurrences", "tk/Sec+r&9=zQtk/Sec+r&9=zQ", "<redacted><redacted>"},
      {"every occurrence", "a tk/Sec+r&9=zQ b tk%2FSec%2Br%269%3DzQ c",
       "a <redacted> b <redacted> c"},
      {"one byte different stays", "tk/Sec+r&9=zq", "tk/Sec+r&9=zq"},
      {"a broken escape is no encoding", "tk%2Sec+r&9=zQ", "tk%2Sec+r&9=zQ"},
      {"a lone surrogate is no encoding", R"(n\u00e9-\ud83d)", R"(n\u00e9-\ud83d)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto masked = set.Mask(c.In);
    EXPECT_EQ(masked.value_or(c.In), c.Want);
    EXPECT_EQ(masked.has_value(), c.Want != c.In);
  }
}

TEST(SecretSetTest, OverlappingOccurrencesAreMaskedAsOne) {
  SecretSet set;
  ASSERT_TRUE(set.Add("abab"));
  ASSERT_TRUE(set.Add("babc"));
  EXPECT_EQ(set.Mask("x ababab y").value_or(""), "x <redacted> y");
  EXPECT_EQ(set.Mask("ababc").value_or(""), "<redacted>");
}

TEST(SecretSetTest, ShortRepeatedAndEmptyAreNotAdded) {
  SecretSet set;
  EXPECT_FALSE(set.Add(""));
  EXPECT_FALSE(set.Add("abc"));
  EXPECT_TRUE(set.Empty());
  EXPECT_FALSE(set.Mask("abc").has_value());
  EXPECT_TRUE(set.Add("abcd"));
  EXPECT_FALSE(set.Add("abcd"));
  EXPECT_EQ(set.Mask("abcd").value_or(""), "<redacted>");
}

TEST(SecretSetTest, ManyDistinctStartBytesAreAllFound) {
  SecretSet set;
  std::string text;
  std::string want;
  for (char c = 'A'; c <= 'Z'; ++c) {
    const std::string secret = std::string(1, c) + "-sec";
    ASSERT_TRUE(set.Add(secret));
    text += secret + " ";
    want += "<redacted> ";
  }
  EXPECT_EQ(set.Mask(text).value_or(""), want);
}

TEST(SecretsTest, URLPasswordsAreRememberedWithOrWithoutScheme) {
  // The process's set: what is remembered here stays for the other tests of
  // this program, which use other texts.
  EXPECT_FALSE(MaskSecrets("proxy-pw/1 srv%2Fpw").has_value());
  RememberURLPassword("user:proxy-pw/1@127.0.0.1:3128");
  RememberURLPassword("https://u:srv%2Fpw@h.example/p?q=a@b");
  RememberURLPassword("http://nopassword@h.example");
  EXPECT_EQ(MaskSecrets("proxy-pw/1 srv%2Fpw srv/pw nopassword").value_or(""),
            "<redacted> <redacted> <redacted> nopassword");
  std::string keep;
  const std::string_view clean = "nothing here";
  EXPECT_EQ(MaskSecretsView(clean, &keep).data(), clean.data());
}

}  // namespace
}  // namespace velmar::outcome
