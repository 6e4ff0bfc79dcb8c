// Tests of base64url without padding: round trips and what is not base64url.
#include "platform/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::platform {
namespace {

TEST(Base64URL, EncodesWithoutPaddingAndDecodesBack) {
  const struct {
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "-__-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(EncodeBase64URL(c.Bytes), c.Text);
    EXPECT_EQ(DecodeBase64URL(c.Text), c.Bytes);
  }
}

TEST(Base64URL, RefusesWhatNoEncodingGives) {
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"standard alphabet", "+/+/"},
      {"padding", "Zg=="},
      {"one character past a group", "Zm9vY"},
      {"left-over bits not zero", "Zh"},
      {"a blank", "Zm 9v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(DecodeBase64URL(c.Text).has_value());
  }
  EXPECT_TRUE(IsBase64URLChar('-'));
  EXPECT_TRUE(IsBase64URLChar('_'));
  EXPECT_FALSE(IsBase64URLChar('='));
}

}  // namespace
}  // namespace velmar::platform
