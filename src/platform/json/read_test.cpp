// Tests of the JSON reader: node tree, exact raw bytes, string decoding,
// errors, and the parsing conformance suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/json/json.h"

namespace velmar::platform::json {
namespace {

// Checks Document::Parse from four sides: the shape and Raw bytes of a tree, the decoding of
// strings and keys, the exact error messages, and a directory of conformance files. The first
// three hold their inputs in the source; the last loads files through readFile and also sets Parse
// against Valid, Compact and Indent. ASSERT macros guard steps that would otherwise use a failed
// result or index past a vector, because they leave the test at once, while EXPECT lets it go on.
TEST(JsonParse, TreeAndRawBytes) {
  std::string input =
      " {\"b\": [1, -2.5e3, \"x\"], \"a\" : {\"t\":true,\"f\":false,\"n\":null}, \"b\":{ } } ";
  auto doc = Document::Parse(input);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  // Overwriting with the same length turns every byte of input into '#', so a Raw view that still
  // pointed there would fail the comparisons below.
  input.assign(input.size(), '#');  // the document keeps its own copy

  const Node& root = doc->Root();
  EXPECT_EQ(root.Kind, Kind::Object);
  // Raw runs from the opening brace to its partner, so the blanks around the value in input are
  // not part of it.
  EXPECT_EQ(root.Raw,
            "{\"b\": [1, -2.5e3, \"x\"], \"a\" : {\"t\":true,\"f\":false,\"n\":null}, \"b\":{ } }");
  ASSERT_EQ(root.Members.size(), 3u);  // duplicates kept, in document order
  EXPECT_EQ(root.Members[0].first, "b");
  EXPECT_EQ(root.Members[1].first, "a");
  EXPECT_EQ(root.Members[2].first, "b");
  EXPECT_EQ(root.Members[2].second.Raw, "{ }");

  const Node& list = root.Members[0].second;
  EXPECT_EQ(list.Kind, Kind::Array);
  // The list opens at offset 7 of the text and its ']' stands at 22, so Builder cuts 22 + 1 - 7 =
  // 16 bytes.
  EXPECT_EQ(list.Raw, "[1, -2.5e3, \"x\"]");
  ASSERT_EQ(list.Items.size(), 3u);
  EXPECT_EQ(list.Items[1].Kind, Kind::Number);
  // The Text of a number is its literal, not a converted value, so no digits are lost to rounding.
  EXPECT_EQ(list.Items[1].Text, "-2.5e3");
  EXPECT_EQ(list.Items[1].Raw, "-2.5e3");
  EXPECT_EQ(list.Items[2].Kind, Kind::String);
  EXPECT_EQ(list.Items[2].Text, "x");
  EXPECT_EQ(list.Items[2].Raw, "\"x\"");

  const Node& lits = root.Members[1].second;
  ASSERT_EQ(lits.Members.size(), 3u);
  EXPECT_EQ(lits.Members[0].second.Kind, Kind::Bool);
  EXPECT_TRUE(lits.Members[0].second.Boolean);
  EXPECT_EQ(lits.Members[1].second.Kind, Kind::Bool);
  EXPECT_FALSE(lits.Members[1].second.Boolean);
  EXPECT_EQ(lits.Members[2].second.Kind, Kind::Null);
  EXPECT_EQ(lits.Members[2].second.Raw, "null");
}

TEST(JsonParse, StringDecoding) {
  const struct {
    const char* Name;
    std::string In;
    // A std::string rather than a char pointer, because the nul case expects three bytes with a
    // zero in the middle, and a pointer would compare as "a".
    std::string Want;
  } cases[] = {
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode escapes", R"("\u0041\u00e9\u4E2D")", "A\xC3\xA9\xE4\xB8\xAD"},
      {"nul escape", R"("a\u0000b")", std::string("a\0b", 3)},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("\ud800x")", "\xEF\xBF\xBDx"},
      {"lone low surrogate", R"("\udc00")", "\xEF\xBF\xBD"},
      {"high then non-low escape", R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"two high surrogates", R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"raw utf-8 kept", "\"\xE4\xB8\xAD\"", "\xE4\xB8\xAD"},
      {"invalid bytes one replacement each", "\"\xE2\x82\xFFz\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"characters, blanks, escapes and bad bytes mixed",
       "\"\xE4\xB8\xAD a\xE4\xB8\xAD\\n\xE4\xB8\xAD\xFF\xC3\xA9 0123456789\xE4\xB8\xAD\xE4\xB8\"",
       "\xE4\xB8\xAD a\xE4\xB8\xAD\n\xE4\xB8\xAD\xEF\xBF\xBD\xC3\xA9 "
       "0123456789\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = Document::Parse(c.In);
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    EXPECT_EQ(doc->Root().Kind, Kind::String);
    EXPECT_EQ(doc->Root().Text, c.Want);
    // Raw keeps quotes, escapes and invalid bytes as they came, even where Text holds a
    // replacement character.
    EXPECT_EQ(doc->Root().Raw, c.In);
  }
  // Keys are decoded the same way.
  auto doc = Document::Parse(R"({"\u003ck\ud800":1})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Root().Members.at(0).first, "<k\xEF\xBF\xBD");
}

TEST(JsonParse, Errors) {
  // Parse puts "json: " before the scanner's message. Offsets count bytes from 0: in {"a":[1,2}
  // the '}' is byte 9, and since the array is the innermost open container, the message asks for
  // ',' or ']'.
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"empty", "", "json: unexpected end of input at offset 0: expected a value"},
      {"two values", "{} {}", "json: invalid character '{' at offset 3: expected the end of input"},
      {"bad member", "{\"a\":[1,2}",
       "json: invalid character '}' at offset 9: expected ',' or ']'"},
      {"control in key", "{\"a\tb\":1}",
       "json: invalid byte 0x09 at offset 3: control characters must be escaped in strings"},
      {"exponent without digits", "[1e]",
       "json: invalid character ']' at offset 3: expected a digit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = Document::Parse(c.In);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().Message(), c.Want);
  }
}

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Implementation-defined cases of the suite and whether they are accepted:
// numbers of any size are taken as literals, invalid UTF-8 and lone
// surrogates inside strings are accepted (read as U+FFFD), byte order marks
// and UTF-16 are not JSON text here.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", true},
    {"i_number_neg_int_huge_exp.json", true},
    {"i_number_pos_double_huge_exp.json", true},
    {"i_number_real_neg_overflow.json", true},
    {"i_number_real_pos_overflow.json", true},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", true},
    {"i_string_1st_surrogate_but_2nd_missing.json", true},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", true},
    {"i_string_UTF8_surrogate_U+D800.json", true},
    {"i_string_incomplete_surrogate_and_escape_valid.json", true},
    {"i_string_incomplete_surrogate_pair.json", true},
    {"i_string_incomplete_surrogates_escape_valid.json", true},
    {"i_string_invalid_lonely_surrogate.json", true},
    {"i_string_invalid_surrogate.json", true},
    {"i_string_invalid_utf-8.json", true},
    {"i_string_inverted_surrogates_U+1D11E.json", true},
    {"i_string_iso_latin_1.json", true},
    {"i_string_lone_second_surrogate.json", true},
    {"i_string_lone_utf8_continuation_byte.json", true},
    {"i_string_not_in_unicode_range.json", true},
    {"i_string_overlong_sequence_2_bytes.json", true},
    {"i_string_overlong_sequence_6_bytes.json", true},
    {"i_string_overlong_sequence_6_bytes_null.json", true},
    {"i_string_truncated-utf-8.json", true},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", true},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

// The first letter of a file name sets the verdict: y must be accepted, n rejected, and i must
// match its entry in kImplementationDefined.
TEST(JsonParse, ConformanceSuite) {
  const std::filesystem::path dir = VELMAR_TESTDATA_DIR "/json-test-suite/test_parsing";
  // Stops with a readable message; directory_iterator would throw on a missing directory.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "the conformance suite is missing: " << dir;
  int counts[3] = {0, 0, 0};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    const std::string text = readFile(entry.path());
    const bool valid = Valid(text);
    auto doc = Document::Parse(text);
    // Valid and Parse must agree on every .json file, whatever its first letter.
    EXPECT_EQ(doc.has_value(), valid) << (doc ? "" : doc.error().Message());
    if (name[0] == 'y') {
      ++counts[0];
      EXPECT_TRUE(valid);
    } else if (name[0] == 'n') {
      ++counts[1];
      EXPECT_FALSE(valid);
    } else if (name[0] == 'i') {
      ++counts[2];
      auto want = kImplementationDefined.find(name);
      // An i file without an entry ends the whole test here, since the next check dereferences
      // want.
      ASSERT_NE(want, kImplementationDefined.end()) << "not pinned; accepted: " << valid;
      EXPECT_EQ(valid, want->second);
    }
    if (valid) {
      // The re-writers accept what the reader accepts, and undo each other.
      auto compact = Compact(text);
      auto indented = Indent(text, "", "  ");
      ASSERT_TRUE(compact.has_value() && indented.has_value());
      EXPECT_TRUE(Valid(*indented));
      // Compacting the indented text must give the same bytes as compacting the original, so
      // Indent may add only what Compact removes.
      EXPECT_EQ(Compact(*indented).value(), *compact);
    }
  }
  // The fixed totals catch a suite that is partly absent, which the loop alone would let pass.
  EXPECT_EQ(counts[0], 95);
  EXPECT_EQ(counts[1], 188);
  // Each i file counted was found in the map, and names within a directory are unique, so equal
  // totals mean that no entry lacks its file.
  EXPECT_EQ(counts[2], static_cast<int>(kImplementationDefined.size()));
}

}  // namespace
}  // namespace velmar::platform::json
