// Tests of base64url without padding: round trips and what is not base64url.
#include "platform/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::platform {
namespace {

TEST(Base64URL, EncodesWithoutPaddingAndDecodesBack) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "-__-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64URL(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64URL(c.text), c.bytes);
  }
}

TEST(Base64URL, RefusesWhatNoEncodingGives) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"standard alphabet", "+/+/"},
      {"padding", "Zg=="},
      {"one character past a group", "Zm9vY"},
      {"left-over bits not zero", "Zh"},
      {"a blank", "Zm 9v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeBase64URL(c.text).has_value());
  }
  EXPECT_TRUE(IsBase64URLChar('-'));
  EXPECT_TRUE(IsBase64URLChar('_'));
  EXPECT_FALSE(IsBase64URLChar('='));
}

}  // namespace
}  // namespace velmar::platform
