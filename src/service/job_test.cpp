// The job unit: ticker rule, job path, resume command and record decoding.
#include "service/job.h"

#include <gtest/gtest.h>

#include "service/vocabulary.h"

namespace velmar::service {
namespace {

TEST(ValidTicker, AsciiLettersAndDigitsOnly) {
  EXPECT_TRUE(validTicker("AAPL"));
  EXPECT_TRUE(validTicker("600519"));
  // The last two are UTF-8 text: letters to a reader, but not ASCII bytes.
  for (const char* bad : {"", "BRK.B", "A-B", "A B", "苹果", "ÄPL"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(validTicker(bad));
  }
}

TEST(JobPath, EscapesBothSegments) {
  // Left as they are, the slash would add a path segment and the question mark would start a
  // query.
  EXPECT_EQ(jobPath("AAPL", "a/b c?"), "/tickers/AAPL/query/jobs/a%2Fb%20c%3F");
}

TEST(ResumeCommandFor, OnlyFor32LowerHexDigits) {
  const std::string id(32, 'a');
  EXPECT_EQ(resumeCommandFor("AAPL", id), "velmar result --ticker AAPL " + id);
  // Each refusal breaks one condition: the case, a length one short, a length one over, and a last
  // character just past "f" at the right length.
  EXPECT_EQ(resumeCommandFor("AAPL", std::string(32, 'A')), std::nullopt);
  EXPECT_EQ(resumeCommandFor("AAPL", std::string(31, 'a')), std::nullopt);
  EXPECT_EQ(resumeCommandFor("AAPL", std::string(33, 'a')), std::nullopt);
  EXPECT_EQ(resumeCommandFor("AAPL", std::string(31, 'a') + "g"), std::nullopt);
}

TEST(CheckJobRecord, OnlyARecordNamingTheJobOrNoneAtAll) {
  // In the row with two ids, JOB_ID matches job_id despite its case and the later value replaces
  // the first, so the record names j2 and is refused. The number is kept as "7" and the object as
  // its JSON text; neither equals "j1", even though the object contains it.
  const struct {
    const char* Name;
    std::string Body;
    bool Passes;
  } cases[] = {
      {"names the job", R"({"job_id":"j1","status":"running"})", true},
      {"names no job", R"({"status":"running"})", true},
      {"null job id", R"({"job_id":null,"status":"running"})", true},
      {"names another job", R"({"job_id":"j2","status":"running"})", false},
      {"the last of two ids counts", R"({"job_id":"j1","JOB_ID":"j2","status":"running"})", false},
      {"a number for an id", R"({"job_id":7,"status":"running"})", false},
      {"an object for an id", R"({"job_id":{"id":"j1"},"status":"running"})", false},
      {"an empty string names no job", R"({"job_id":"","status":"running"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    JobRecord rec;
    (void)DecodeJobRecord(c.Body, &rec);
    // The decode result is dropped above because the rows with a number or an object for an id
    // return an error, yet their records must still be judged.
    EXPECT_EQ(CheckJobRecord(rec, "j1"), c.Passes);
    // Holds for the refused rows too: a bad id must not cost the record its other members.
    EXPECT_EQ(rec.Status, "running");
  }
}

TEST(DecodeJobRecord, KeepsWhatDecodesAndReportsTheRest) {
  // The second row puts the faulty message last in the body: status and evidences survive, message
  // stays empty and the result is an error. In the first row the space in "[1, 2]" shows that
  // evidences is the raw text, not JSON written out again.
  const struct {
    const char* Name;
    std::string Body;
    bool Ok;
    std::string Status, Message, Evidences;
  } cases[] = {
      {"whole record", R"({"job_id":"j","status":"completed","message":"m","evidences":[1, 2]})",
       true, "completed", "m", "[1, 2]"},
      {"wrong type after good members", R"({"status":"aborted","evidences":[],"message":7})", false,
       "aborted", "", "[]"},
      {"not an object", "[1]", false, "", "", ""},
      {"not JSON", "{", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    JobRecord rec;
    EXPECT_EQ(DecodeJobRecord(c.Body, &rec).has_value(), c.Ok);
    EXPECT_EQ(rec.Status, c.Status);
    EXPECT_EQ(rec.Message, c.Message);
    // Evidences is a view into c.Body, which outlives rec here; decoding from a temporary string
    // would leave it dangling.
    EXPECT_EQ(rec.Evidences, c.Evidences);
  }
}

}  // namespace
}  // namespace velmar::service
