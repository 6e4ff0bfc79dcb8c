// Tests for the string helpers.
#include "platform/strings.h"

#include <gtest/gtest.h>

namespace velmar::platform {
namespace {

// Checks by table that SizeText switches to mebibytes only for whole, non-zero multiples. Cases
// sit on both sides of that line: 1048576 becomes "1 MiB", while 0 and 1048577 keep their exact
// byte count.
TEST(SizeTextTest, WholeMebibytesElseBytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  const struct {
    const char* Name;
    size_t In;
    std::string Want;
  } cases[] = {
      {"zero", 0, "0 字节"},
      {"one byte", 1, "1 字节"},
      {"half a mebibyte", kMiB / 2, "524288 字节"},
      {"one mebibyte", kMiB, "1 MiB"},
      {"one byte past", kMiB + 1, "1048577 字节"},
      {"256 mebibytes", 256 * kMiB, "256 MiB"},
      {"a kibibyte short of a mebibyte", 3 * kMiB - 1024, "3144704 字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SizeText(c.In), c.Want);
  }
}

}  // namespace
}  // namespace velmar::platform
