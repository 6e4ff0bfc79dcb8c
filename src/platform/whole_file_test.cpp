// Tests for the bounded whole-file read.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

namespace velmar::platform {
namespace {

// Runs the bounded reads against real files, with a fresh directory under /tmp made for each test
// and removed after it. The table test goes through ReadWholeFile and compares either the content
// or the message and its detail. The other two cover what a path to an ordinary file cannot show:
// a descriptor with a moved offset, and a file whose reported size is 0.
class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmar-whole-file-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl must be a writable array and is copied
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  // A failed ASSERT returns from this helper alone; the calling test goes on with its next
  // statement.
  void write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good());
  }

  std::string dir_;
};

using Kind = FileReadFailure::Kind;

TEST_F(WholeFileTest, ReadsARegularFileWithinTheBoundAndNamesEveryFailure) {
  // The rows share one directory: each write to f truncates the previous row's, while l and p can
  // be created only once.
  const struct {
    const char* Name;
    std::function<std::string(const std::string& dir)> Make;  // the path to read
    size_t Max;
    std::optional<std::string> Want;  // the content; nullopt: no such file
    std::string Error;                // "" for success; "%s" stands for the path
    Kind What;
    std::string Op;
    int Errno;
  } cases[] = {
      {"missing", [](const std::string& d) { return d + "/absent"; }, 8, std::nullopt, "",
       Kind::System, "", 0},
      {"empty",
       [this](const std::string& d) {
         // An empty file must give an empty string, which is distinct from the nullopt of a
         // missing one.
         write(d + "/f", "");
         return d + "/f";
       },
       8, "", "", Kind::System, "", 0},
      {"at the bound, bytes as they are",
       [this](const std::string& d) {
         // The explicit length 8 is needed because the literal holds a NUL: without it the string
         // would end after the a.
         write(d + "/f", std::string("a\0\n\xff\r\nb\x1b", 8));
         return d + "/f";
       },
       8, std::string("a\0\n\xff\r\nb\x1b", 8), "", Kind::System, "", 0},
      {"through a link",
       [this](const std::string& d) {
         write(d + "/f", "x");
         EXPECT_EQ(symlink((d + "/f").c_str(), (d + "/l").c_str()), 0);
         return d + "/l";
       },
       8, "x", "", Kind::System, "", 0},
      {"one byte past the bound",
       [this](const std::string& d) {
         // Nine bytes against a limit of 8: fstat already reports 9, so no read happens.
         write(d + "/f", "123456789");
         return d + "/f";
       },
       8, std::nullopt, "cannot read %s: larger than 8 bytes", Kind::TooLarge, "", 0},
      {"folder", [](const std::string& d) { return d; }, 8, std::nullopt,
       "cannot read %s: Is a directory", Kind::System, "read", EISDIR},
      {"FIFO, which would block",
       [](const std::string& d) {
         EXPECT_EQ(mkfifo((d + "/p").c_str(), 0600), 0);
         return d + "/p";
       },
       8, std::nullopt, "cannot read %s: not a regular file", Kind::NotRegular, "", 0},
      {"device, which never ends", [](const std::string&) { return std::string("/dev/zero"); }, 8,
       std::nullopt, "cannot read %s: not a regular file", Kind::NotRegular, "", 0},
      {"under a file",
       [this](const std::string& d) {
         // A regular file used as a folder makes open fail with ENOTDIR, not ENOENT, so this is an
         // error and not a missing file.
         write(d + "/f", "x");
         return d + "/f/g";
       },
       8, std::nullopt, "cannot open %s: Not a directory", Kind::System, "open", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = c.Make(dir_);
    auto got = ReadWholeFile(path, c.Max);
    // An empty Error marks a row that must succeed; its What, Op and Errno are then not looked at.
    if (c.Error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.Want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    std::string want = c.Error;
    // Every failing row needs a %s: without one, find gives npos and replace throws.
    want.replace(want.find("%s"), 2, path);
    EXPECT_EQ(got.error().Message(), want);
    const auto* f = got.error().As<FileReadFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->What, c.What);
    EXPECT_EQ(f->Op, c.Op);
    EXPECT_EQ(f->Errno, c.Errno);
  }
}

TEST_F(WholeFileTest, AnOpenFileIsReadFromItsStartAndStaysOpen) {
  write(dir_ + "/f", "head:body");
  const int fd = ::open((dir_ + "/f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Offset 5 is the b of body; a read that did not seek back would return only those four bytes.
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  auto got = ReadOpenFile(fd, "the file", 9);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "head:body");
  // The first read left the offset at the end and the descriptor open; the same nine bytes now
  // exceed the limit by one.
  got = ReadOpenFile(fd, "the file", 8);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "cannot read the file: larger than 8 bytes");
  EXPECT_EQ(::close(fd), 0);
}

#ifdef __linux__
// A file whose size says 0 but whose reads go on, as one that grows while
// it is read: the bound holds during the read too.
TEST_F(WholeFileTest, TheBoundHoldsForAFileLargerThanItsStatSays) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  // The premise of the test: with a size of 0 the check on fstat's result passes, so the refusal
  // below must come from the count in the read loop.
  ASSERT_EQ(st.st_size, 0);
  auto got = ReadWholeFile("/proc/self/status", 16);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "cannot read /proc/self/status: larger than 16 bytes");
  // With ample room the same file reads to its end, so a reported size of 0 is not taken for empty
  // content.
  got = ReadWholeFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_NE((*got)->find("Name:"), std::string::npos);
}
#endif

}  // namespace
}  // namespace velmar::platform
