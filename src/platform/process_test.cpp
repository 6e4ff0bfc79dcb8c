// Tests for starting a program without a shell, against real processes.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace velmar::platform {
namespace {

class StartDetachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmar-process-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char* f : {"/out", "/out.tmp"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }

  // Waits (generously, only to catch a hang) for the file the child writes
  // last, by renaming it into place.
  std::string waitForOutput() {
    const std::string path = dir_ + "/out";
    for (int i = 0; i < 1000; i++) {
      std::ifstream in(path, std::ios::binary);
      if (in) {
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the child did not write " << path;
    return "";
  }

  std::string dir_;
};

TEST_F(StartDetachedTest, ArgumentsArriveUnchanged) {
  const std::string tricky = "a b; echo 'x' \"$HOME\" $(id) `id` | > * \\ ~";
  // sh is the program here only to record what it received; no shell ever
  // reads the argument as a command line.
  auto started = StartDetached(
      "sh", {"-c", "printf '%s|%s' \"$1\" \"$#\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"", "sh",
             tricky, dir_ + "/out"});
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  EXPECT_EQ(waitForOutput(), tricky + "|2");
}

TEST_F(StartDetachedTest, StandardStreamsAreDevNull) {
  auto started = StartDetached(
      "sh", {"-c",
             "r=; for fd in 0 1 2; do if [ /dev/fd/$fd -ef /dev/null ]; then r=${r}y; else "
             "r=${r}n; fi; done; printf %s \"$r\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
             "sh", dir_ + "/out"});
  ASSERT_TRUE(started.has_value()) << started.error().Message();
  EXPECT_EQ(waitForOutput(), "yyy");
}

TEST(StartDetachedErrorTest, NamesTheProgramThatCannotStart) {
  const struct {
    const char* Name;
    std::string Program;
    std::string Want;
  } cases[] = {
      {"not on PATH", "velmar-no-such-program",
       R"(start "velmar-no-such-program": no such file or directory)"},
      {"missing path", "/nonexistent/velmar/open",
       R"(start "/nonexistent/velmar/open": no such file or directory)"},
      {"a directory", "/", R"(start "/": permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto started = StartDetached(c.Program, {"https://example.com"});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().Message(), c.Want);
  }
}

}  // namespace
}  // namespace velmar::platform
