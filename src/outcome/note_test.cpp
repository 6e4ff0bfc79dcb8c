// Tests for clean text as a type and for the one home of velmar's notes.
#include "outcome/note.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "outcome/clean_text.h"
#include "outcome/sanitize.h"
#include "outcome/secrets.h"

namespace velmar::outcome {
namespace {

// Outside text has no way into CleanText but the gate.
static_assert(!std::is_constructible_v<CleanText, std::string>);
static_assert(!std::is_constructible_v<CleanText, std::string_view>);
static_assert(!std::is_constructible_v<CleanText, const char*>);
static_assert(!std::is_assignable_v<CleanText&, std::string>);
static_assert(!std::is_assignable_v<CleanText&, const char*>);
static_assert(!std::is_invocable_v<decltype(&Note), platform::Writer&, std::string>);
static_assert(!std::is_invocable_v<decltype(&Note), platform::Writer&, const char*>);
static_assert(!std::is_invocable_v<decltype(&DebugNote), platform::Writer&, std::string_view>);
// Clean joined to clean stays clean; joined to anything else it is plain text.
static_assert(std::is_same_v<decltype(CleanText() + CleanText()), CleanText>);
static_assert(std::is_same_v<decltype(CleanText() + std::string()), std::string>);
static_assert(std::is_same_v<decltype("" + CleanText()), std::string>);
static_assert(!std::is_assignable_v<CleanText&, decltype(CleanText() + std::string())>);

// Each Write it was given, in order.
class Recorder : public platform::Writer {
 public:
  void Write(std::string_view text) override { Writes.emplace_back(text); }
  std::vector<std::string> Writes;
};

TEST(Note, EachFormIsOneWriteOfPrefixedLines) {
  const struct {
    const char* Name;
    void (*Emit)(platform::Writer&);
    std::string Want;
  } cases[] = {
      {"a note",
       [](platform::Writer& w) {
         Note(w, CleanText::Own("job_id: ") + SanitizeDetail("j1\n[velmar] forged"));
       },
       "[velmar] job_id: j1 [velmar] forged\n"},
      {"an empty note", [](platform::Writer& w) { Note(w, CleanText()); }, "[velmar] \n"},
      {"several lines",
       [](platform::Writer& w) {
         Notes(w, {CleanText::Own("first:"), CleanText::Own("  velmar result --wait")});
       },
       "[velmar] first:\n[velmar]   velmar result --wait\n"},
      {"a debug line", [](platform::Writer& w) { DebugNote(w, SanitizeDetail("GET /x\r\n")); },
       "[velmar] debug: GET /x  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Recorder w;
    c.Emit(w);
    ASSERT_EQ(w.Writes.size(), 1u);
    EXPECT_EQ(w.Writes[0], c.Want);
  }
  std::string batch = "open line\n";
  AppendNote(&batch, CleanText::Own("gathered"));
  EXPECT_EQ(batch, "open line\n[velmar] gathered\n");
}

TEST(Note, OutsideTextThroughTheGateLosesSecretsAndControls) {
  // Held by the process from here on; no other test of this program uses it.
  RememberURLPassword("http://proxyuser:Pr0xy%2FPa55@proxy.example:3128");
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"a service message with a colour escape", "denied \x1b[31mPr0xy/Pa55\x1b[0m",
       "[velmar] denied [31m<redacted>[0m\n"},
      {"libcurl's message, percent-encoded, with CR LF", "proxy Pr0xy%2FPa55 refused\r\n",
       "[velmar] proxy <redacted> refused  \n"},
      {"a header with DEL and a tab", "x-note:\tok\x7f", "[velmar] x-note: ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Recorder w;
    Note(w, SanitizeDetail(c.In));
    ASSERT_EQ(w.Writes.size(), 1u);
    EXPECT_EQ(w.Writes[0], c.Want);
  }
}

}  // namespace
}  // namespace velmar::outcome
