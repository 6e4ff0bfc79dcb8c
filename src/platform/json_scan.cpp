// The JSON scanner: one pass over the text with an explicit stack, checking
// the grammar and handing each token on. Reader, validity check and the
// re-writers all stand on it, so they accept exactly the same texts.
#include <string>
#include <vector>

#include "platform/json.h"

namespace velmar::platform::json::detail {

namespace {

// Tested by hand because JSON allows just these four characters as whitespace, while the standard
// isspace also takes vertical tab and form feed and depends on the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A state machine over the text: Run tracks what may come next, open_ remembers the enclosing
// containers, and the helpers scalar, string and number each check one token and report where it
// ends. Helpers return false with the message already in err_. Tokens go out as they are
// recognized, so a sink may have received some before a later error fails the whole scan.
class Scanner {
 public:
  Scanner(std::string_view text, TokenSink* sink) : t_(text), sink_(sink) {}

  Result<void> Run() {
    // After means a value has just ended, so what may follow depends on the innermost open
    // container, or is the end of input when none is open.
    enum class Want { Value, Key, After };
    Want want = Want::Value;
    size_t i = skip(0);
    for (;;) {
      if (want == Want::Value) {
        if (i < t_.size() && (t_[i] == '[' || t_[i] == '{')) {
          const bool array = t_[i] == '[';
          // Tested before the push, so kMaxDepth nested containers pass and the next opening
          // bracket fails.
          if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
            return Error(std::string("'") + t_[i] + "' at offset " + std::to_string(i) +
                         " exceeds maximum nesting depth " + std::to_string(kMaxDepth));
          }
          emit(array ? Token::BeginArray : Token::BeginObject, i, i + 1);
          open_.push_back(t_[i]);
          i = skip(i + 1);
          // An empty container is closed here and nowhere else. After a comma the state goes back
          // to Value or Key without this test, so "[1,]" fails at the bracket with "expected a
          // value".
          if (i < t_.size() && t_[i] == (array ? ']' : '}')) {
            emit(array ? Token::EndArray : Token::EndObject, i, i + 1);
            open_.pop_back();
            ++i;
            want = Want::After;
          } else {
            want = array ? Want::Value : Want::Key;
          }
          continue;
        }
        size_t end = 0;
        if (!scalar(i, &end)) return Error(err_);
        i = end;
        want = Want::After;
        continue;
      }
      if (want == Want::Key) {
        size_t end = 0;
        if (i >= t_.size() || t_[i] != '"') return fail(i, "expected a string key");
        if (!string(i, &end)) return Error(err_);
        emit(Token::Key, i, end);
        // Whitespace around the colon is skipped here, so the Value state always starts on a
        // character that is not whitespace, or at the end of the text.
        i = skip(end);
        if (i >= t_.size() || t_[i] != ':') return fail(i, "expected ':'");
        emit(Token::Colon, i, i + 1);
        i = skip(i + 1);
        want = Want::Value;
        continue;
      }
      i = skip(i);
      // With nothing open, the one top-level value is complete, and anything but trailing
      // whitespace is an error. A bare scalar such as "7" is thus a whole valid text.
      if (open_.empty()) {
        if (i < t_.size()) return fail(i, "expected the end of input");
        return {};
      }
      const bool array = open_.back() == '[';
      if (i < t_.size() && t_[i] == ',') {
        emit(Token::Comma, i, i + 1);
        i = skip(i + 1);
        want = array ? Want::Value : Want::Key;
      } else if (i < t_.size() && t_[i] == (array ? ']' : '}')) {
        emit(array ? Token::EndArray : Token::EndObject, i, i + 1);
        // want stays After, so the next round checks what follows against the enclosing container;
        // "[[]]" ends its outer array this way.
        open_.pop_back();
        ++i;
      } else {
        return fail(i, array ? "expected ',' or ']'" : "expected ',' or '}'");
      }
    }
  }

 private:
  size_t skip(size_t i) const {
    while (i < t_.size() && isSpace(t_[i])) ++i;
    return i;
  }

  // The bytes passed on are a view into the scanned text, not a copy. Builder relies on that when
  // it works out a container's start from the data pointer of its raw view. A null sink leaves
  // only the grammar check.
  void emit(Token t, size_t from, size_t to) {
    if (sink_ != nullptr) sink_->On(t, from, t_.substr(from, to - from));
  }

  // Records "<what is at i> at offset i: tail"; returns false.
  bool fault(size_t i, std::string_view tail) {
    if (i >= t_.size()) {
      err_ = "unexpected end of input";
    } else {
      const auto c = static_cast<unsigned char>(t_[i]);
      // Only printable ASCII is quoted as it stands; other bytes are shown in hex, so byte 7 reads
      // as 0x07 and the message stays readable.
      if (c >= 0x20 && c < 0x7f) {
        err_ = std::string("invalid character '") + static_cast<char>(c) + "'";
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        err_ = std::string("invalid byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
      }
    }
    err_ += " at offset " + std::to_string(i) + ": ";
    err_.append(tail);
    return false;
  }

  // The same report as fault, wrapped as an Error for Run, which returns a Result and not a bool.
  Error fail(size_t i, std::string_view tail) {
    fault(i, tail);
    return Error(err_);
  }

  // Picks the token by its first character. *end is set to one past the token, and only on
  // success.
  bool scalar(size_t i, size_t* end) {
    if (i >= t_.size()) return fault(i, "expected a value");
    const char c = t_[i];
    if (c == '"') {
      if (!string(i, end)) return false;
      emit(Token::String, i, *end);
      return true;
    }
    if (c == '-' || isDigit(c)) {
      if (!number(i, end)) return false;
      emit(Token::Number, i, *end);
      return true;
    }
    std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
    if (word.empty()) return fault(i, "expected a value");
    // The first letter already chose the word, so comparison starts at the second. Letters after a
    // full word are not looked at here: "truex" yields a literal and then fails in Run at the x.
    for (size_t k = 1; k < word.size(); ++k) {
      if (i + k >= t_.size() || t_[i + k] != word[k]) {
        return fault(i + k, std::string("expected literal ") + std::string(word));
      }
    }
    *end = i + word.size();
    emit(Token::Literal, i, *end);
    return true;
  }

  // Starts at the opening quote and sets *end past the closing one. It checks only the form: bytes
  // from 0x80 up pass unexamined, and decodeString later replaces those that are not valid UTF-8.
  bool string(size_t i, size_t* end) {
    size_t j = i + 1;
    for (;;) {
      while (j < t_.size()) {
        const auto c = static_cast<unsigned char>(t_[j]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++j;
      }
      if (j >= t_.size()) return fault(j, "expected '\"' to close the string");
      const auto c = static_cast<unsigned char>(t_[j]);
      if (c == '"') {
        *end = j + 1;
        return true;
      }
      if (c < 0x20) return fault(j, "control characters must be escaped in strings");
      ++j;  // past the backslash
      if (j >= t_.size()) return fault(j, "expected an escape character");
      switch (t_[j]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++j;
          break;
        case 'u':
          for (size_t k = 1; k <= 4; ++k) {
            if (j + k >= t_.size() || !isHex(t_[j + k])) {
              return fault(j + k, "expected a hex digit in \\u escape");
            }
          }
          // j stands on the u, so five steps pass it and its four digits.
          j += 5;
          break;
        default:
          return fault(j, "expected an escape character");
      }
    }
  }

  bool number(size_t i, size_t* end) {
    size_t j = i;
    // Needs at least one digit, then takes the whole run, moving the shared j. This rejects "1."
    // and "1e+".
    auto digits = [&]() {
      if (j >= t_.size() || !isDigit(t_[j])) return fault(j, "expected a digit");
      while (j < t_.size() && isDigit(t_[j])) ++j;
      return true;
    };
    if (t_[j] == '-') ++j;
    // A leading zero stands alone. In "01" the number ends after the 0, and Run then fails on the
    // 1.
    if (j < t_.size() && t_[j] == '0') {
      ++j;
    } else if (!digits()) {
      return false;
    }
    if (j < t_.size() && t_[j] == '.') {
      ++j;
      if (!digits()) return false;
    }
    if (j < t_.size() && (t_[j] == 'e' || t_[j] == 'E')) {
      ++j;
      if (j < t_.size() && (t_[j] == '+' || t_[j] == '-')) ++j;
      if (!digits()) return false;
    }
    *end = j;
    return true;
  }

  std::string_view t_;
  TokenSink* sink_;
  std::vector<char> open_;  // '[' or '{' for each open container
  std::string err_;
};

}  // namespace

Result<void> Scan(std::string_view text, TokenSink* sink) { return Scanner(text, sink).Run(); }

// Returns the length of the sequence at the start of s, or 0 when it is empty, cut short or
// malformed; *cp is written only on success.
size_t DecodeUtf8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which
  // must take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so no later at() reads past the end.
  if (s.size() < len || at(1) < lo || at(1) > hi) return 0;
  // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For E2 82
  // AC, v goes from 0x2 to 0x82 to 0x20AC.
  char32_t v = b0 & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (at(k) & 0x3F);
  }
  *cp = v;
  return len;
}

}  // namespace velmar::platform::json::detail
