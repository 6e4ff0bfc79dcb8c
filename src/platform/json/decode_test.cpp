// Tests of the object decoder: member-to-field matching, null and absent
// members, type errors reported after the other fields were filled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"

namespace velmar::platform::json {
namespace {

// A record with one field of each kind, pre-set so "untouched" shows.
struct Rec {
  std::string Token = "keep";
  int64_t Count = -1;
  bool Done = false;
  std::string Stats = "keep";
  // A non-empty start makes two things visible: [] has to clear the list, and decoded elements
  // have to replace "keep" instead of following it.
  std::vector<std::string> Tags = {"keep"};
  std::vector<int64_t> Ids = {-1};
};

Result<void> decodeWith(ObjectDecoder&& d, Rec* r) {
  // The fields are asked for in this fixed order, whatever their order in the text. A wrong type
  // does not stop the chain; Finish returns the error of the faulty member that comes first in the
  // document.
  return d.String("token", &r->Token)
      .Int("count", &r->Count)
      .Bool("done", &r->Done)
      .Raw("stats", &r->Stats)
      .StringList("tags", &r->Tags)
      .IntList("ids", &r->Ids)
      .Finish();
}

// Decodes through the node tree and, as a cross-check, straight from the
// text (with blanks around it): both must fill the same fields and report
// the same error.
Result<void> decode(const std::string& text, Rec* r) {
  auto doc = Document::Parse(text);
  // This check is non-fatal because ASSERT_TRUE cannot be used in a function that returns a value;
  // the early return below keeps a failed doc from being dereferenced.
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  if (!doc) return doc.error();
  // Type errors name a field but no offset, so the two bytes put in front do not change the
  // message compared below.
  const std::string spaced = " \n" + text + "\t ";
  // Copied before r is decoded into, so both paths start from the same values; a later copy would
  // hide fields that the text path failed to write.
  Rec viaText = *r;
  auto fromText = decodeWith(ObjectDecoder(std::string_view(spaced)), &viaText);
  auto res = decodeWith(ObjectDecoder(doc->Root()), r);
  EXPECT_EQ(fromText.has_value(), res.has_value());
  if (!fromText && !res) {
    EXPECT_EQ(fromText.error().Message(), res.error().Message());
  }
  // Compared after failures too, because the well-typed members must be filled even when Finish
  // returns an error.
  EXPECT_EQ(viaText.Token, r->Token);
  EXPECT_EQ(viaText.Count, r->Count);
  EXPECT_EQ(viaText.Done, r->Done);
  EXPECT_EQ(viaText.Stats, r->Stats);
  EXPECT_EQ(viaText.Tags, r->Tags);
  EXPECT_EQ(viaText.Ids, r->Ids);
  return res;
}

TEST(JsonDecode, Matching) {
  // In the expected columns, "keep" and -1 stand for a field that was not written. Done, Tags and
  // Ids have no column and are compared only between the two paths inside decode.
  const struct {
    const char* Name;
    std::string In;
    std::string Token;
    int64_t Count;
    std::string Stats;
  } cases[] = {
      {"exact names", R"({"token":"t","count":3,"stats":{"a": [1]}})", "t", 3, "{\"a\": [1]}"},
      {"case-insensitive fallback", R"({"TOKEN":"t","Count":4})", "t", 4, "keep"},
      {"later duplicate wins, whatever its spelling", R"({"token":"a","Token":"b"})", "b", -1,
       "keep"},
      {"exact spelling does not outrank a later one", R"({"Token":"b","token":"a"})", "a", -1,
       "keep"},
      {"unknown members ignored", R"({"x":{"token":"no"},"tokens":"no"})", "keep", -1, "keep"},
      {"null leaves untouched", R"({"token":null,"count":null,"tags":null,"ids":null})", "keep", -1,
       "keep"},
      {"null after a value leaves the value", R"({"token":"t","token":null})", "t", -1, "keep"},
      {"raw takes null as text", R"({"stats":null})", "keep", -1, "null"},
      {"raw takes any value's bytes", R"({"stats":"s\u0041"})", "keep", -1, "\"s\\u0041\""},
      {"non-ascii letters must match exactly", R"({"tökén":"x"})", "keep", -1, "keep"},
      {"escaped key", R"({"tok\u0065n":"t","c\u006Funt":2})", "t", 2, "keep"},
      {"escaped first letter in another case", R"({"\u0054OKEN":"t","\u0063ount":2})", "t", 2,
       "keep"},
      {"empty key and keys of the same length", R"({"":"no","tokex":"no","xoken":"no","count":7})",
       "keep", 7, "keep"},
      {"blanks between tokens", "{ \"token\" :\t\"t\" ,\n\"stats\" : [ 1 , {\"a\":\"}\"} ] }", "t",
       -1, "[ 1 , {\"a\":\"}\"} ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Rec r;
    auto res = decode(c.In, &r);
    EXPECT_TRUE(res.has_value()) << res.error().Message();
    EXPECT_EQ(r.Token, c.Token);
    EXPECT_EQ(r.Count, c.Count);
    EXPECT_EQ(r.Stats, c.Stats);
  }
}

TEST(JsonDecode, IntegersAndLists) {
  Rec r;
  // The count is the lowest int64_t. Its digits without the sign are one more than INT64_MAX, so a
  // reader that built the positive number first would overflow.
  ASSERT_TRUE(
      decode(
          R"({"count":-9223372036854775808,"done":true,"tags":["a",null,"b"],"ids":[1,-0,null]})",
          &r)
          .has_value());
  EXPECT_EQ(r.Count, INT64_MIN);
  EXPECT_TRUE(r.Done);
  // A null element keeps its slot, as "" here and as 0 in Ids, so three elements stay three; a
  // null member, by contrast, leaves its whole field alone. The number -0 reads as plain 0.
  EXPECT_EQ(r.Tags, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(r.Ids, (std::vector<int64_t>{1, 0, 0}));

  // Without a destination only the types are checked, lists element by element.
  for (const auto& [in, ok] :
       {std::pair<std::string, bool>{R"({"ids":[1,null],"tags":["a"]})", true},
        {R"({"ids":[1,"2"]})", false},
        {R"({"tags":["a",3]})", false},
        {R"({"ids":{}})", false}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ObjectDecoder(std::string_view(in))
                  .IntList("ids", nullptr)
                  .StringList("tags", nullptr)
                  .Finish()
                  .has_value(),
              ok);
  }

  // An empty list is a value, unlike null: it clears the starting "keep" and -1.
  Rec empty;
  ASSERT_TRUE(decode(R"({"tags":[],"ids":[]})", &empty).has_value());
  EXPECT_TRUE(empty.Tags.empty());
  EXPECT_TRUE(empty.Ids.empty());
}

TEST(JsonDecode, TypeErrorsAfterOtherFields) {
  // Want combines the kind found, the field's declared name and its type, so the member "TOKEN" is
  // reported as field "token". An integer must be spelt as one: 1e3 is refused although its value
  // is whole. 9223372036854775808 is INT64_MAX plus one and gets the same message. In the row with
  // two faults "ids" is reported, although decodeWith asks for "token" first.
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"number into string", R"({"token":5,"count":1})",
       R"(json: cannot decode number into field "token" of type string)"},
      {"string into integer", R"({"count":"1"})",
       R"(json: cannot decode string into field "count" of type integer)"},
      {"fraction into integer", R"({"count":1.5})",
       R"(json: cannot decode number into field "count" of type integer)"},
      {"exponent into integer", R"({"count":1e3})",
       R"(json: cannot decode number into field "count" of type integer)"},
      {"integer overflow", R"({"count":9223372036854775808})",
       R"(json: cannot decode number into field "count" of type integer)"},
      {"number into boolean", R"({"done":0})",
       R"(json: cannot decode number into field "done" of type boolean)"},
      {"string into list", R"({"tags":"a"})",
       R"(json: cannot decode string into field "tags" of type list of strings)"},
      {"wrong list element", R"({"tags":["a",1]})",
       R"(json: cannot decode number into field "tags" of type list of strings)"},
      {"fraction in integer list", R"({"ids":[1,2.5]})",
       R"(json: cannot decode number into field "ids" of type list of integers)"},
      {"the member met first is reported", R"({"ids":"x","token":[]})",
       R"(json: cannot decode string into field "ids" of type list of integers)"},
      {"field named as the member is spelt", R"({"TOKEN":{}})",
       R"(json: cannot decode object into field "token" of type string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Rec r;
    auto res = decode(c.In, &r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), c.Want);
  }

  // Well-typed members around a faulty one are all filled, including a
  // later duplicate of the faulty member.
  Rec r;
  // The value true is the fault, and the later "count":7 still fills the field: Count ends as 7
  // while the error about true is kept.
  auto res = decode(R"({"count":true,"token":"t","tags":["x"],"count":7,"ids":[2]})", &r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().Message(),
            R"(json: cannot decode boolean into field "count" of type integer)");
  EXPECT_EQ(r.Token, "t");
  EXPECT_EQ(r.Count, 7);
  EXPECT_EQ(r.Tags, std::vector<std::string>{"x"});
  EXPECT_EQ(r.Ids, std::vector<int64_t>{2});
  EXPECT_EQ(r.Stats, "keep");
  // A faulty member leaves its field as it was; a list with a bad element
  // is left whole.
  Rec partial;
  ASSERT_FALSE(decode(R"({"token":5,"ids":[1,"2"],"count":1})", &partial).has_value());
  EXPECT_EQ(partial.Token, "keep");
  // The element 1 is fine and comes before the bad "2", so writing elements straight into the
  // field would leave {1} here.
  EXPECT_EQ(partial.Ids, std::vector<int64_t>{-1});
  EXPECT_EQ(partial.Count, 1);
}

TEST(JsonDecode, FieldsDifferingOnlyInCase) {
  auto doc = Document::Parse(R"({"ID":"x","id":"y","Id":"z"})");
  ASSERT_TRUE(doc.has_value());
  std::string lower = "keep", upper = "keep";
  ASSERT_TRUE(
      ObjectDecoder(doc->Root()).String("id", &lower).String("ID", &upper).Finish().has_value());
  // "ID" goes to its exact field, "Id" to the first field that folds to it.
  EXPECT_EQ(lower, "z");
  // "id" and "Id" also fold to this name and stand later in the text, so applying either of them
  // here would have left "y" or "z".
  EXPECT_EQ(upper, "x");

  // Fields are filled as declared: "ID" matched "id" regardless of case
  // before the field named "ID" was declared, so it went there too.
  doc = Document::Parse(R"({"id":"y","ID":"x"})");
  ASSERT_TRUE(doc.has_value());
  // Both are reset because upper already holds "x", and its check below would otherwise pass
  // without a write.
  lower = upper = "keep";
  ASSERT_TRUE(
      ObjectDecoder(doc->Root()).String("id", &lower).String("ID", &upper).Finish().has_value());
  // "ID" stands after "id" this time, so its "x" replaces the "y" of the exact match. In the first
  // text "ID" came first and was overwritten, so the double use did not show.
  EXPECT_EQ(lower, "x");
  EXPECT_EQ(upper, "x");
}

TEST(JsonDecode, NonObjectNodes) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;  // empty: no error
  } cases[] = {
      {"null decodes to nothing", "null", ""},
      {"array", "[1]", "json: cannot decode array into an object"},
      {"string", "\"s\"", "json: cannot decode string into an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = Document::Parse(c.In);
    ASSERT_TRUE(doc.has_value());
    std::string token = "keep";
    // The fault lies in the value itself, so the message names no field. String can still be
    // chained on such a decoder; the error comes out at Finish.
    auto res = ObjectDecoder(doc->Root()).String("token", &token).Finish();
    EXPECT_EQ(token, "keep");
    auto fromText = ObjectDecoder(std::string_view(c.In)).String("token", &token).Finish();
    EXPECT_EQ(token, "keep");
    EXPECT_EQ(fromText.has_value(), res.has_value());
    if (c.Want.empty()) {
      EXPECT_TRUE(res.has_value());
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().Message(), c.Want);
    }
  }
}

}  // namespace
}  // namespace velmar::platform::json
