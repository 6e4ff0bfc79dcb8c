// Tests for locating and loading the shared credentials file.
#include "auth/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/json/json.h"

namespace velmar::auth {
namespace {

using platform::MapEnvironment;

// Each case follows one branch of cleanPath. "a/../.." pushes "a", the first ".." pops it, and the
// second finds nothing left to pop; as the path is relative it is kept, giving "..". In "/a/../.."
// that second ".." is dropped at the root, giving "/". Only an element that is exactly ".."
// climbs, so "..." and "..a" pass through as ordinary names.
TEST(CleanPathTest, NormalisesLexically) {
  const struct {
    std::string In;
    std::string Want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/tmp/cfg/", "/tmp/cfg"},
      {"/tmp//cfg/./credentials.json", "/tmp/cfg/credentials.json"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"./a/./b/", "a/b"},
      {"a/..", "."},
      {"~/cfg", "~/cfg"},
      {"a/.../b", "a/.../b"},
      {"..a/b..", "..a/b.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(cleanPath(c.In), c.Want);
  }
}

// WantDir and WantPath differ on purpose: configDir hands back a non-empty variable untouched,
// while CredentialsPath cleans the joined result. So "./cfg/../x" stays as written for the
// directory, yet the path becomes "x/credentials.json".
TEST(CredentialsPathTest, ConfigDirThenHome) {
  const struct {
    const char* Name;
    std::optional<std::string> ConfigDir;
    std::optional<std::string> Home;
    std::string WantDir;
    std::string WantPath;
  } cases[] = {
      {"config dir used as is", "/tmp/cfg", "/home/u", "/tmp/cfg", "/tmp/cfg/credentials.json"},
      {"trailing slash", "/tmp/cfg/", std::nullopt, "/tmp/cfg/", "/tmp/cfg/credentials.json"},
      {"empty config dir falls back to home", "", "/home/u", "/home/u/.braxlund",
       "/home/u/.braxlund/credentials.json"},
      {"home with trailing slash", std::nullopt, "/home/u/", "/home/u/.braxlund",
       "/home/u/.braxlund/credentials.json"},
      {"no tilde expansion", "~/cfg", "/home/u", "~/cfg", "~/cfg/credentials.json"},
      {"relative stays relative", "./cfg/../x", std::nullopt, "./cfg/../x", "x/credentials.json"},
      {"relative home", std::nullopt, "h", "h/.braxlund", "h/.braxlund/credentials.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MapEnvironment env;
    if (c.ConfigDir) env.Set("BRAXLUND_CONFIG_DIR", *c.ConfigDir);
    if (c.Home) env.Set("HOME", *c.Home);
    auto dir = configDir(env);
    ASSERT_TRUE(dir.has_value()) << dir.error().Message();
    EXPECT_EQ(*dir, c.WantDir);
    auto path = CredentialsPath(env);
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_EQ(*path, c.WantPath);
  }
}

// With the config dir variable empty, the lookup falls through to HOME and Load fails before it
// has a path to open. That must stay distinct from a missing file, hence the check that the error
// is not ErrNoCredentials().
TEST(CredentialsPathTest, HomeNotDefined) {
  for (const auto& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "empty HOME" : "unset HOME");
    MapEnvironment env;
    env.Set("BRAXLUND_CONFIG_DIR", "");
    if (home) env.Set("HOME", *home);
    auto loaded = Load(env);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().Message(), "$HOME is not defined");
    EXPECT_FALSE(loaded.error().Is(ErrNoCredentials()));
  }
}

// Gives each test its own temporary directory and points BRAXLUND_CONFIG_DIR at it, so Load(env_)
// looks at path_. The credentials file itself does not exist until a test writes it.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so the template has to be a writable
    // array, not a pointer to a literal.
    char tmpl[] = "/tmp/velmar-credentials-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/credentials.json";
    env_.Set("BRAXLUND_CONFIG_DIR", dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  // A failed ASSERT returns from this helper alone; the calling test is marked failed but runs on.
  void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good());
  }
  // The cause of a damaged file with content: the JSON layer's own error text.
  std::string damagedText(const std::string& content) {
    std::string cause;
    // Follows the same two stages as Load, with the same members in the same order, so the first
    // failure is the one Load meets. A string cut short fails in Parse; a number as token parses
    // and fails in Finish.
    auto doc = platform::json::Document::Parse(content);
    if (!doc) {
      cause = doc.error().Message();
    } else {
      Credentials c;
      auto r = platform::json::ObjectDecoder(doc->Root())
                   .String("token", &c.Token)
                   .String("user_id", &c.UserID)
                   .String("endpoint", &c.Endpoint)
                   .Finish();
      EXPECT_FALSE(r.has_value()) << "content decodes: " << content;
      if (!r) cause = r.error().Message();
    }
    EXPECT_FALSE(cause.empty());
    return cause;
  }

  std::string dir_;
  std::string path_;
  MapEnvironment env_;
};

TEST_F(LoadTest, ReadsListedMembers) {
  const struct {
    const char* Name;
    std::string Content;
    Credentials Want;
  } cases[] = {
      {"all members, others ignored",
       R"({"token":"tk-1","user_id":"u-7","endpoint":"https://x","refresh":{"a":[1,2]},"n":3})",
       {"tk-1", "u-7", "https://x"}},
      {"empty object", "{}", {}},
      {"null", " null\n", {}},
      {"null members stay empty", R"({"token":null,"user_id":"u"})", {"", "u", ""}},
      {"member name regardless of case", R"({"TOKEN":"tk"})", {"tk", "", ""}},
      {"non-ASCII kept", "{\"user_id\":\"\xE5\xBC\xA0\"}", {"", "\xE5\xBC\xA0", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Opening the stream truncates, so each case replaces the file of the one before, and Load has
    // to read it afresh.
    writeFile(path_, c.Content);
    auto loaded = Load(env_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->Token, c.Want.Token);
    EXPECT_EQ(loaded->UserID, c.Want.UserID);
    EXPECT_EQ(loaded->Endpoint, c.Want.Endpoint);
  }
}

TEST_F(LoadTest, FromHomeDirectory) {
  ASSERT_EQ(mkdir((dir_ + "/.braxlund").c_str(), 0700), 0);
  writeFile(dir_ + "/.braxlund/credentials.json", R"({"token":"home-token"})");
  // A separate environment is needed because env_ sets BRAXLUND_CONFIG_DIR, which would win over
  // HOME. The slash added to HOME below also shows that the doubled slash is cleaned away.
  MapEnvironment env;
  env.Set("HOME", dir_ + "/");
  auto loaded = Load(env);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->Token, "home-token");
}

TEST_F(LoadTest, MissingFileIsErrNoCredentialsWithThePathLookedAt) {
  auto loaded = Load(env_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().Is(ErrNoCredentials()));
  EXPECT_EQ(loaded.error().Message(), path_ + ": no shared credentials file");
  ASSERT_NE(loaded.error().As<MissingFile>(), nullptr);
  EXPECT_EQ(loaded.error().As<MissingFile>()->Path, path_);

  // A missing directory on the way is the same case.
  env_.Set("BRAXLUND_CONFIG_DIR", dir_ + "/absent/deeper");
  loaded = Load(env_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().Is(ErrNoCredentials()));
  ASSERT_NE(loaded.error().As<MissingFile>(), nullptr);
  EXPECT_EQ(loaded.error().As<MissingFile>()->Path, dir_ + "/absent/deeper/credentials.json");
}

TEST_F(LoadTest, ReadFailuresNameThePath) {
  // A directory stands where the file should be. The expected text is the system's reason for the
  // failed read, with its first letter lower-cased by systemError.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  auto loaded = Load(env_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().Message(), "read " + path_ + ": is a directory");
  EXPECT_FALSE(loaded.error().Is(ErrNoCredentials()));

  // A regular file used as a directory makes the open fail with "not a directory", which, unlike
  // an absent directory, does not count as having no credentials.
  writeFile(dir_ + "/plain", "");
  env_.Set("BRAXLUND_CONFIG_DIR", dir_ + "/plain");
  loaded = Load(env_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().Message(), "open " + dir_ + "/plain/credentials.json: not a directory");
}

// The error text of Load, or "loaded". Permissions do not bind root, so as
// root the load runs in a child that first drops to an unprivileged user id.
std::string loadAsUser(const MapEnvironment& env) {
  auto loadText = [&env] {
    auto loaded = Load(env);
    return loaded ? std::string("loaded") : loaded.error().Message();
  };
  if (geteuid() != 0) return loadText();
  // The child's result comes back through this pipe, since after the fork its memory is no longer
  // shared with the parent.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group id has to go first: once the user id is dropped, the process may no longer change
    // its group.
    const std::string text =
        setgid(65534) == 0 && setuid(65534) == 0 ? loadText() : "cannot drop privileges";
    (void)!write(fds[1], text.data(), text.size());
    // Leaves without running exit handlers or returning into the test, which would otherwise carry
    // on as a second copy of the test run.
    _exit(0);
  }
  // While the parent holds its own write end open, the read loop below would never see end of file
  // and would hang.
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  // Reaps the child only after the pipe is drained, so a child blocked on a full pipe cannot stall
  // both sides.
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

TEST_F(LoadTest, UnreadableFile) {
  writeFile(path_, "{}");
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  // mkdtemp creates the directory with mode 0700. Left so, the unprivileged child would be refused
  // at the directory with the same error text, and the file's own mode would go untested.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the directory stays searchable
  EXPECT_EQ(loadAsUser(env_), "open " + path_ + ": permission denied");
}

TEST_F(LoadTest, DamagedContent) {
  const struct {
    const char* Name;
    std::string Content;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "token=abc"},
      {"cut short", R"({"token":"ab)"},
      {"trailing content", R"({"token":"a"} {})"},
      {"array", R"(["token"])"},
      {"string", R"("token")"},
      {"number token", R"({"token":42,"user_id":"u"})"},
      {"object endpoint", R"({"endpoint":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    writeFile(path_, c.Content);
    auto loaded = Load(env_);
    ASSERT_FALSE(loaded.has_value());
    // The expected cause is computed, not spelled out, so the test pins how Load wraps the error
    // and not the JSON layer's wording.
    const std::string cause = damagedText(c.Content);
    EXPECT_EQ(loaded.error().Message(), path_ + ": " + cause);
    const auto* damaged = loaded.error().As<DamagedFile>();
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->Path, path_);
    EXPECT_EQ(damaged->Cause, cause);
    EXPECT_FALSE(loaded.error().Is(ErrNoCredentials()));
  }
}

// The check runs on the decoded token, so an escape such as \n in the file counts as the line feed
// it stands for. Bytes from 0x80 up pass, which keeps non-ASCII tokens usable.
TEST_F(LoadTest, TokenThatNoHeaderCanCarry) {
  const struct {
    const char* Name;
    std::string Token;  // as JSON string content
    bool Usable;
  } cases[] = {
      {"CR LF", R"(abc\r\nX-Evil: 1)", false},
      {"LF", R"(abc\n)", false},
      {"NUL", R"(a\u0000b)", false},
      {"DEL",
       "a\x7f"
       "b",
       false},
      {"ESC", R"(a\u001bb)", false},
      {"tab", R"(a\tb)", true},
      {"non-ASCII", "tök€n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The token is spliced in without escaping, so the backslash sequences in the table reach the
    // file as JSON escapes, while DEL goes in as a raw byte.
    writeFile(path_, std::string(R"({"token":")") + c.Token + R"("})");
    auto loaded = Load(env_);
    EXPECT_EQ(loaded.has_value(), c.Usable);
    // A usable token leaves no error to inspect.
    if (c.Usable) continue;
    const auto* damaged = loaded.error().As<DamagedFile>();
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->Cause,
              "token contains control characters; it cannot be sent in a request header");
  }
}

}  // namespace
}  // namespace velmar::auth
