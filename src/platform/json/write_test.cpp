// Tests of the JSON writer: string escaping, key order, records, raw
// fragments inside compact and indented output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/json/json.h"

namespace velmar::platform::json {
namespace {

// Runs the writer over tables of named cases and compares its output byte for byte. Quote is
// tested alone first, as keys and string values share its escaping; then whole values go through
// Encode and EncodeIndent, and last come the raw fragments that both must refuse. In each table a
// case holds a name, an input and the expected text, and the name is put in the trace so that a
// failure tells which row it came from.
TEST(JsonQuote, Escaping) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c/", R"("a\"b\\c/")"},
      {"html characters", "<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"backspace and form feed as hex", "\b\f", R"("\u0008\u000c")"},
      {"other controls in lower-case hex", std::string("\x00\x01\x1b\x1f", 4),
       R"("\u0000\u0001\u001b\u001f")"},
      {"delete kept", "\x7f", "\"\x7f\""},
      {"chinese as utf-8", "必须为正整数秒。", "\"必须为正整数秒。\""},
      {"four-byte sequence as utf-8", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"other E2 80 sequence kept", "\xE2\x80\xA6", "\"\xE2\x80\xA6\""},
      {"separators inside a run of characters", "中\xE2\x80\xA8文\xE2\x80\xA6\xE2\x80\xA9",
       "\"中\\u2028文\xE2\x80\xA6\\u2029\""},
      {"invalid byte ending a run of characters", "中文\xFF", "\"中文\\ufffd\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated three-byte sequence: one per byte", "\xE2\x82z", R"("\ufffd\ufffdz")"},
      {"overlong two-byte", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead bytes", "\xFF\xF5", R"("\ufffd\ufffd")"},
      {"valid after invalid", "\xFF\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
      {"truncated at the end", "\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(Quote(c.In), c.Want);
  }
}

TEST(JsonEncode, Compact) {
  const struct {
    const char* Name;
    Value In;
    std::string Want;
  } cases[] = {
      {"null", Value(), "null"},
      {"booleans", Value::Array({true, false}), "[true,false]"},
      {"int64 limits",
       Value::Array({Value(std::numeric_limits<int64_t>::min()),
                     Value(std::numeric_limits<int64_t>::max()), 0}),
       "[-9223372036854775808,9223372036854775807,0]"},
      {"object keys in byte order",
       Value::Object({{"b", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"a", 4}, {"", 5}}),
       "{\"\":5,\"B\":3,\"a\":4,\"b\":1,\"\xC3\xA9\":2}"},
      {"record keeps field order",
       Value::Record({{"command", "query"},
                      {"error", "bad_request"},
                      {"recoverable", false},
                      {"resume_command", Value::Null()},
                      {"instruction", "a<b"}}),
       R"({"command":"query","error":"bad_request","recoverable":false,)"
       R"("resume_command":null,"instruction":"a\u003cb"})"},
      {"keys escaped", Value::Record({{"<k>", 1}}), R"({"\u003ck\u003e":1})"},
      {"empty containers",
       Value::Record({{"a", Value::Array({})}, {"o", Value::Object({})}, {"r", Value::Record({})}}),
       R"({"a":[],"o":{},"r":{}})"},
      {"raw compacted and html-escaped",
       Value::Array({Value::Raw(" { \"k<\" : [ 1 , \"&\\u0041\xE2\x80\xA8\" ] } ")}),
       R"([{"k\u003c":[1,"\u0026\u0041\u2028"]}])"},
      {"raw writes invalid utf-8 as \\ufffd and keeps number spelling",
       Value::Raw("[\"\xFF\xC3\xA9\",1.50E+3]"), "[\"\\ufffd\xC3\xA9\",1.50E+3]"},
      {"empty raw is null", Value::Record({{"stats", Value::Raw("")}}), R"({"stats":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = Encode(c.In);
    // ASSERT ends the test here, because the next line reads a value that an error result does not
    // have.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.Want);
  }
}

// A raw fragment must look as if it had been built from values. In the case two levels down, the
// fragment sits at depth 2, so its lines start with a prefix of four blanks: its elements stand at
// six, the 2 in its inner array at eight, and its closing bracket at four. The input spacing of a
// fragment is dropped, and empty containers within it stay on one line.
TEST(JsonEncode, Indented) {
  const struct {
    const char* Name;
    Value In;
    std::string Want;
  } cases[] = {
      {"scalar", Value("x"), R"("x")"},
      {"empty containers stay short", Value::Array({Value::Array({}), Value::Object({})}),
       "[\n  [],\n  {}\n]"},
      {"compact fragment re-indented at its depth",
       Value::Object({{"b", Value::Raw("[1,2]")},
                      {"a", Value::Record({{"z", 1}, {"y", Value::Array({})}})},
                      {"c", Value::Raw(" {\"k\" : [ ] , \"m\":{\"n\":\"<x>\"}} ")},
                      {"d", Value::Raw("")}}),
       "{\n"
       "  \"a\": {\n"
       "    \"z\": 1,\n"
       "    \"y\": []\n"
       "  },\n"
       "  \"b\": [\n"
       "    1,\n"
       "    2\n"
       "  ],\n"
       "  \"c\": {\n"
       "    \"k\": [],\n"
       "    \"m\": {\n"
       "      \"n\": \"\\u003cx\\u003e\"\n"
       "    }\n"
       "  },\n"
       "  \"d\": null\n"
       "}"},
      {"fragment two levels down",
       Value::Array({Value::Record({{"ev", Value::Raw("[1,[2],{}]")}})}),
       "[\n"
       "  {\n"
       "    \"ev\": [\n"
       "      1,\n"
       "      [\n"
       "        2\n"
       "      ],\n"
       "      {}\n"
       "    ]\n"
       "  }\n"
       "]"},
      {"scalar fragment", Value::Record({{"n", Value::Raw(" 12 ")}}), "{\n  \"n\": 12\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = EncodeIndent(c.In);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // The comparison takes in every line break and blank, and also that no line break follows the
    // last bracket.
    EXPECT_EQ(*got, c.Want);
  }
}

// Offsets in the messages count from the start of the fragment, not of the output: in the array
// holding 1 and the fragment "1 2", the fault is at offset 2, the second digit. The blank fragment
// fails although an empty one is written as null, because two blanks are not empty and go to the
// scanner.
TEST(JsonEncode, InvalidRawFragmentIsTheOnlyFailure) {
  const struct {
    const char* Name;
    Value In;
    std::string Want;
  } cases[] = {
      {"truncated array", Value::Record({{"evidences", Value::Raw("[1,")}}),
       "json: invalid raw fragment: unexpected end of input at offset 3: expected a value"},
      {"blank fragment", Value::Raw("  "),
       "json: invalid raw fragment: unexpected end of input at offset 2: expected a value"},
      {"two values", Value::Array({1, Value::Raw("1 2")}),
       "json: invalid raw fragment: invalid character '2' at offset 2: expected the end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both encodings are made before the loop body runs, and both must give the same message,
    // since indentation plays no part in what is refused.
    for (const auto& got : {Encode(c.In), EncodeIndent(c.In)}) {
      // Reading the error needs a failed result, so a success stops the test here.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.Want);
    }
  }
}

}  // namespace
}  // namespace velmar::platform::json
