// Tests of the raw-fragment operations: validity, compaction with HTML
// escaping, byte-for-byte re-indentation and error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"

namespace velmar::platform::json {
namespace {

// Runs tables of JSON texts through the raw operations and compares verdicts, exact output bytes
// and full error messages. Splitting tests turn the views they receive into one joined string, so
// a single comparison covers content, order and count. The padding test sends the same string
// through the validity check, Compact, the document reader and the element walk, which must agree
// on where it ends. Tests share no state, and the views point into a row's input or a local string
// that outlives them.
TEST(JsonRaw, Valid) {
  const struct {
    const char* Name;
    // A std::string, so that a row can hold a NUL: std::string("1\0", 2) keeps both bytes and is
    // invalid, while a C string would end after the 1 and be accepted.
    std::string In;
    bool Want;
  } cases[] = {
      {"scalars with white space around", " \t\r\n1.5e-3\n", true},
      {"literals", "[true,false,null]", true},
      {"invalid utf-8 inside a string", "[\"\xFF\xC0\"]", true},
      {"empty object key", "{\"\":0}", true},
      {"empty input", "", false},
      {"white space only", " \n", false},
      {"two values", "1 2", false},
      {"trailing comma", "[1,]", false},
      {"leading zero", "01", false},
      {"raw control character in string", "\"a\nb\"", false},
      {"unknown escape", R"("\x")", false},
      {"short unicode escape", R"("\u12")", false},
      {"non-string key", "{1:2}", false},
      {"nul after value", std::string("1\0", 2), false},
      {"form feed is not white space", "\f1", false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Valid(c.In), c.Want);
  }
}

// The elements joined by "|", and what the visitor saw: each element with its
// members as {key=value;...}.
TEST(JsonRaw, ValidElementsSplitsAnArrayInTheValidityPass) {
  const struct {
    const char* Name;
    std::string In;
    bool Valid;
    // Each element is followed by "|", so an empty string means that nothing was appended, either
    // because there was nothing to split or because the text was invalid.
    std::string Elements;
    // An element that is not an object shows as {}. So does [4,{"d":5}], because "d" lies deeper
    // than the element's own members. In the invalid row the visitor has already seen {"a":1} and
    // 2 when the scan fails, so Seen is filled while Elements is empty.
    std::string Seen;
  } cases[] = {
      {"objects and scalars", R"([ {"a":1, "b" : [2,{"c":3}]}, "s", null ,[4,{"d":5}]])", true,
       R"({"a":1, "b" : [2,{"c":3}]}|"s"|null|[4,{"d":5}]|)", R"({"a"=1;"b"=[2,{"c":3}];}{}{}{})"},
      {"keys stay raw", R"([{"\u0061":{}, "":""}])", true, R"({"\u0061":{}, "":""}|)",
       R"({"\u0061"={};""="";})"},
      {"empty array", " [ ] ", true, "", ""},
      {"an object is not split", R"({"a":[1,2]})", true, "", ""},
      {"invalid after good elements", R"([{"a":1},2,)", false, "", R"({"a"=1;}{})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string_view> elements;
    std::string seen;
    // The visitor runs during the scan, and the members vector is cleared and reused for the next
    // element, so the lambda copies what it needs into seen at once.
    const bool valid = ValidElements(c.In, &elements,
                                     [&](std::string_view, const std::vector<RawMember>& members) {
                                       seen += '{';
                                       for (const RawMember& m : members) {
                                         seen.append(m.Key).append("=").append(m.Value).append(";");
                                       }
                                       seen += '}';
                                     });
    EXPECT_EQ(valid, c.Valid);
    std::string joined;
    for (std::string_view e : elements) joined.append(e).append("|");
    EXPECT_EQ(joined, c.Elements);
    EXPECT_EQ(seen, c.Seen);
  }
}

// The members of a top-level object as key=value; and the error text.
TEST(JsonRaw, ValidateMembersSplitsAnObjectInTheValidityPass) {
  const struct {
    const char* Name;
    std::string In;
    std::string Members;
    // Empty means success. In the failing row the offset counts from the opening brace at 0: "b"
    // takes 7 to 9, its colon 10, and the unexpected brace is at 11.
    std::string Error;
  } cases[] = {
      {"nested values whole", R"( {"a" : [1,{"b":2}], "\u0063":"x", "d":{}} )",
       R"("a"=[1,{"b":2}];"\u0063"="x";"d"={};)", ""},
      {"an array is not split", R"([{"a":1}])", "", ""},
      {"invalid after good members", R"({"a":1,"b":})", "",
       "json: invalid character '}' at offset 11: expected a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<RawMember> members;
    auto r = ValidateMembers(c.In, &members);
    EXPECT_EQ(r ? "" : r.error().Message(), c.Error);
    std::string seen;
    for (const RawMember& m : members) seen.append(m.Key).append("=").append(m.Value).append(";");
    // Also checked after an error: "a":1 had been recorded before the fault, and ValidateMembers
    // must take it back out of the vector.
    EXPECT_EQ(seen, c.Members);
  }
}

TEST(JsonRaw, Compact) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"white space dropped", " { \"a\" : [ 1 , 2 ] ,\n\"b\":{ } } ", R"({"a":[1,2],"b":{}})"},
      {"html escaped in keys and values", R"({"<a>":"x&y"})", R"({"\u003ca\u003e":"x\u0026y"})"},
      {"separators escaped", "\"\xE2\x80\xA8\xE2\x80\xA9\"", R"("\u2028\u2029")"},
      {"escapes and spelling kept", R"(["\u00e9\/\n",-0.0E+00,1e5])",
       R"(["\u00e9\/\n",-0.0E+00,1e5])"},
      {"non-ascii copied, invalid bytes replaced one by one", "[\"\xC3\xA9\xFF\xE4\xB8\"]",
       "[\"\xC3\xA9\\ufffd\\ufffd\\ufffd\"]"},
      {"white space inside strings kept", "[\" a \\t \"]", "[\" a \\t \"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = Compact(c.In);
    // Fatal, because *got below needs a value; a failure here ends the whole test, not just this
    // row.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.Want);
  }
}

TEST(JsonRaw, Indent) {
  const struct {
    const char* Name;
    // The literal with FF is split in two because a C++ hex escape takes as many hex digits as
    // follow, and the b would be read as part of it.
    std::string In;
    // With prefix ">" and a tab as unit, the 1 at depth one stands after ">\t", "k" at depth two
    // after ">\t\t", and the closing bracket at depth zero after ">" alone.
    std::string Prefix;
    std::string Indent;
    std::string Want;
  } cases[] = {
      {"scalar", " true ", "", "  ", "true"},
      {"empty containers with blanks inside", "[ [ ] , { \n } ]", "", "  ", "[\n  [],\n  {}\n]"},
      {"object members", R"({"a":1,"b":{"c":[null]}})", "", "  ",
       "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": [\n      null\n    ]\n  }\n}"},
      {"prefix on every line but the first", "[1,{\"k\":2}]", ">", "\t",
       "[\n>\t1,\n>\t{\n>\t\t\"k\": 2\n>\t}\n>]"},
      {"strings and numbers byte for byte", "[\"<&>\xE2\x80\xA8\\u0041\",1.0E+2]", "", " ",
       "[\n \"<&>\xE2\x80\xA8\\u0041\",\n 1.0E+2\n]"},
      {"invalid UTF-8 becomes \\ufffd",
       "[\"a\xFF"
       "b\xC0\"]",
       "", " ", "[\n \"a\\ufffdb\\ufffd\"\n]"},
      {"existing layout replaced", "{\n    \"a\" :\t[1,\r\n 2]}", "", "  ",
       "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = Indent(c.In, c.Prefix, c.Indent);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.Want);
  }
}

// The scanner, the string writers and the element walk find special bytes a
// word at a time; each case puts one special sequence after every number of
// plain bytes up to two words and more, and checks every operation against
// the result the byte-at-a-time rule gives.
TEST(JsonRaw, FastPathsAtEveryOffset) {
  const struct {
    const char* Name;
    // Placed unescaped between the quotes, so a row may break the string: the lone quote closes it
    // early and leaves the text after it as garbage.
    std::string Inner;    // inside a string
    bool Valid;           // as a JSON string
    std::string Compact;  // its compact form (after the padding)
    std::string Decoded;  // its decoded text
  } cases[] = {
      {"quote ends the string early", "\"", false, "", ""},
      {"control byte", "\n", false, "", ""},
      {"DEL is plain", "\x7F", true, "\x7F", "\x7F"},
      {"escaped quote", "\\\"", true, "\\\"", "\""},
      {"escaped backslash then quote", "\\\\", true, "\\\\", "\\"},
      {"unicode escape", "\\u4e2d", true, "\\u4e2d", "\xE4\xB8\xAD"},
      {"three-byte character", "\xE4\xB8\xAD", true, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"four-byte character", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"invalid byte", "\xFF", true, "\\ufffd", "\xEF\xBF\xBD"},
      {"truncated sequence", "\xE4\xB8", true, "\\ufffd\\ufffd", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"html characters", "<&>", true, "\\u003c\\u0026\\u003e", "<&>"},
      {"line separator", "\xE2\x80\xA8", true, "\\u2028", "\xE2\x80\xA8"},
      {"separators inside a run of characters",
       "\xE4\xB8\xAD\xE2\x80\x94\xE2\x80\xA8\xE6\x96\x87\xE2\x80\xA9", true,
       "\xE4\xB8\xAD\xE2\x80\x94\\u2028\xE6\x96\x87\\u2029",
       "\xE4\xB8\xAD\xE2\x80\x94\xE2\x80\xA8\xE6\x96\x87\xE2\x80\xA9"},
      {"invalid byte after a run of characters", "\xE4\xB8\xAD\xFF\xE6\x96\x87", true,
       "\xE4\xB8\xAD\\ufffd\xE6\x96\x87", "\xE4\xB8\xAD\xEF\xBF\xBD\xE6\x96\x87"},
      {"brackets are plain", "[]{}", true, "[]{}", "[]{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The opening quote shifts the sequence to offsets 1 to 20 of str, so it meets each position
    // within an 8-byte word, including both sides of a word boundary.
    for (size_t pad = 0; pad <= 19; ++pad) {
      SCOPED_TRACE(pad);
      const std::string head(pad, 'a');
      // The plain "bc" shows that scanning resumes correctly after the sequence, and it cuts E4 B8
      // short with a byte that cannot continue the character.
      const std::string str = "\"" + head + c.Inner + "bc\"";
      // The string appears once as an element and once nested, at different offsets. The final 7
      // is found only if brackets and escaped quotes inside the strings did not disturb the
      // nesting count.
      const std::string array = "[" + str + ",{\"k\":[" + str + "]},7]";
      EXPECT_EQ(Valid(str), c.Valid);
      EXPECT_EQ(Valid(array), c.Valid);
      // Invalid texts have no output to compare, and ArrayElements requires a text that Valid
      // accepts.
      if (!c.Valid) continue;
      const std::string want = "\"" + head + c.Compact + "bc\"";
      auto compact = Compact(array);
      ASSERT_TRUE(compact.has_value());
      EXPECT_EQ(*compact, "[" + want + ",{\"k\":[" + want + "]},7]");
      auto doc = Document::Parse(str);
      ASSERT_TRUE(doc.has_value());
      EXPECT_EQ(doc->Root().Text, head + c.Decoded + "bc");
      ArrayElements items(array);
      std::vector<std::string> got;
      for (std::string_view e; items.Next(&e);) got.emplace_back(e);
      // Elements are the exact input bytes, so even an invalid FF must come back unchanged here.
      EXPECT_EQ(got, (std::vector<std::string>{str, "{\"k\":[" + str + "]}", "7"}));
    }
  }
}

TEST(JsonRaw, ErrorsSayWhatAndWhere) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"empty", "", "json: unexpected end of input at offset 0: expected a value"},
      {"bad value", "[1,x]", "json: invalid character 'x' at offset 3: expected a value"},
      {"missing comma", "[1 2]", "json: invalid character '2' at offset 3: expected ',' or ']'"},
      {"object not closed", "{\"a\":1",
       "json: unexpected end of input at offset 6: expected ',' or '}'"},
      {"trailing comma in object", "{\"a\":1,}",
       "json: invalid character '}' at offset 7: expected a string key"},
      {"missing colon", "{\"a\" 1}", "json: invalid character '1' at offset 5: expected ':'"},
      {"garbage after value", "{} x",
       "json: invalid character 'x' at offset 3: expected the end of input"},
      {"unterminated string", "[\"ab",
       "json: unexpected end of input at offset 4: expected '\"' to close the string"},
      {"control byte in string", "\"a\x01\"",
       "json: invalid byte 0x01 at offset 2: control characters must be escaped in strings"},
      {"bad escape", R"("\q")",
       "json: invalid character 'q' at offset 2: expected an escape character"},
      {"bad unicode escape", R"("\u12g4")",
       "json: invalid character 'g' at offset 5: expected a hex digit in \\u escape"},
      {"fraction without digits", "1.e3",
       "json: invalid character 'e' at offset 2: expected a digit"},
      {"minus alone", "-", "json: unexpected end of input at offset 1: expected a digit"},
      {"misspelt literal", "[tru]",
       "json: invalid character ']' at offset 4: expected literal true"},
      {"non-ascii byte outside strings", "\xC3\xA9",
       "json: invalid byte 0xc3 at offset 0: expected a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Valid(c.In));
    // Both re-writers take their errors from the same scan, so the layout asked for must not
    // change the message.
    for (const auto& got : {Compact(c.In), Indent(c.In, "", "  ")}) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.Want);
    }
  }
}

}  // namespace
}  // namespace velmar::platform::json
