// Tests for the line readers: line ends, a last line without a line feed,
// and lines longer than one read of the descriptor.
#include "platform/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace velmar::platform {
namespace {

std::vector<std::string> readAll(LineReader& r) {
  std::vector<std::string> lines;
  std::string line;
  while (r.ReadLine(&line)) lines.push_back(line);
  return lines;
}

// The lines an FdLineReader reads from a pipe that carries text.
std::vector<std::string> readFromPipe(const std::string& text, size_t limit = 0) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fds[1]);
  });
  FdLineReader r(fds[0]);
  if (limit > 0) r.Limit(limit);
  auto lines = readAll(r);
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReaderTest, SplitsAtLineFeeds) {
  std::string big(200000, 'x');
  const struct {
    const char* Name;
    std::string In;
    std::vector<std::string> Want;
  } cases[] = {
      {"empty input", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"empty lines kept", "\n\na\n", {"", "", "a"}},
      {"carriage return left to the caller", "a\r\n", {"a\r"}},
      {"line longer than one read", big + "\nz\n", {big, "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringLineReader s(c.In);
    EXPECT_EQ(readAll(s), c.Want);
    EXPECT_EQ(readFromPipe(c.In), c.Want);
  }
}

// A line past the limit comes back as its head, one byte longer than the
// limit so that the caller can tell; the lines after it are intact, however
// many reads the long one took.
TEST(LineReaderTest, CutsLinesPastTheLimit) {
  constexpr size_t kLimit = 8;
  std::string big(300000, 'y');
  const struct {
    const char* Name;
    std::string In;
    std::vector<std::string> Want;
  } cases[] = {
      {"at the limit", "12345678\nz\n", {"12345678", "z"}},
      {"one past", "123456789\nz\n", {"123456789", "z"}},
      {"far past, within one read", "123456789abc\nz\n", {"123456789", "z"}},
      {"far past, over many reads", big + "\nz\n", {"yyyyyyyyy", "z"}},
      {"far past without line feed", big, {"yyyyyyyyy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringLineReader s(c.In);
    s.Limit(kLimit);
    EXPECT_EQ(readAll(s), c.Want);
    EXPECT_EQ(readFromPipe(c.In, kLimit), c.Want);
  }
}

}  // namespace
}  // namespace velmar::platform
