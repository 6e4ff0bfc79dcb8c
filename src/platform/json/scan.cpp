// The JSON scanner: one pass over the text with an explicit stack, checking
// the grammar and handing each token on. Reader, validity check and the
// re-writers all stand on it, so they accept exactly the same texts.
#include "platform/json/scan.h"

#include <string>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/json/json.h"

namespace velmar::platform::json::detail {

namespace {

namespace bytes = platform::bytes;

// Scan wraps a Scanner whose Run loop moves one index through the text and emits each token once
// it has been checked. A state says what must come next, a value, a key or what follows a value,
// and OpenContainers tells which bracket may close. The helpers for strings, numbers and literals
// return false after storing a message in err_, which Run turns into the Error. skipSpace,
// skipString and skipValue work apart from the Scanner: they find where something ends without
// checking the grammar, so they suit text already known to be valid.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first quote, backslash or control byte at or after i: what ends the
// plain run inside a string.
size_t stringEnd(std::string_view t, size_t i) {
  return bytes::Find<bytes::Class{.Any = {'"', '\\'}, .Count = 2, .Below = 0x20}>(t, i);
}

// The first quote or bracket at or after i.
size_t structureEnd(std::string_view t, size_t i) {
  // Commas, colons, numbers and literals cannot change the nesting, so skipValue jumps over them;
  // quotes count because a bracket inside a string must not.
  return bytes::Find<bytes::Class{.Any = {'"', '[', ']', '{', '}'}, .Count = 5}>(t, i);
}

// The brackets of the open containers: the first levels in place, so that
// checking a small text allocates nothing, deeper ones on the heap.
class OpenContainers {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // Needs at least one open container. With 64 open the innermost is inPlace_[63]; with 65 it is
  // deeper_.back().
  char back() const { return n_ <= kInPlace ? inPlace_[n_ - 1] : deeper_.back(); }
  void push(char c) {
    // n_ is the count before the push and so the new bracket's index, hence < here: the 64th goes
    // to slot 63, the 65th to deeper_.
    if (n_ < kInPlace) {
      inPlace_[n_] = c;
    } else {
      deeper_.push_back(c);
    }
    ++n_;
  }
  void pop() {
    // Tests n_ before lowering it, which keeps in deeper_ exactly the brackets beyond the first
    // 64. A slot left in inPlace_ is overwritten by the next push that reaches it.
    if (n_ > kInPlace) deeper_.pop_back();
    --n_;
  }

 private:
  static constexpr size_t kInPlace = 64;
  char inPlace_[kInPlace] = {};
  std::vector<char> deeper_;
  size_t n_ = 0;
};

class Scanner {
 public:
  Scanner(std::string_view text, TokenSink* sink, int maxDepth)
      : t_(text), sink_(sink), maxDepth_(static_cast<size_t>(maxDepth)) {}

  Result<void> Run() {
    // In Value and Key, white space is already skipped and i is where the token must start; in
    // After, i is just past a value and the skip is still to come.
    enum class Want { Value, Key, After };
    Want want = Want::Value;
    size_t i = skip(0);
    for (;;) {
      if (want == Want::Value) {
        if (i < t_.size() && (t_[i] == '[' || t_[i] == '{')) {
          const bool array = t_[i] == '[';
          // Tested before the push, so up to maxDepth_ containers may be open at once: with a
          // limit of 2, the third '[' of [[[ fails at offset 2.
          if (open_.size() >= maxDepth_) {
            return Error(std::string("'") + t_[i] + "' at offset " + std::to_string(i) +
                         " exceeds maximum nesting depth " + std::to_string(maxDepth_));
          }
          emit(array ? Token::BeginArray : Token::BeginObject, i, i + 1);
          open_.push(t_[i]);
          i = skip(i + 1);
          // Only right after the opening bracket may the closer come without a value. After a
          // comma the loop asks for a value or key again, so [1,] and {"a":1,} fail.
          if (i < t_.size() && t_[i] == (array ? ']' : '}')) {
            emit(array ? Token::EndArray : Token::EndObject, i, i + 1);
            open_.pop();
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
        i = skip(end);
        if (i >= t_.size() || t_[i] != ':') return fail(i, "expected ':'");
        emit(Token::Colon, i, i + 1);
        i = skip(i + 1);
        want = Want::Value;
        continue;
      }
      i = skip(i);
      // The only way out with success: the outermost value is complete and nothing but white space
      // follows.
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
        open_.pop();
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

  void emit(Token t, size_t from, size_t to) {
    // Without a sink the scan only checks. Key and String tokens include their quotes, and the
    // view passed on points into the scanned text.
    if (sink_ != nullptr) sink_->On(t, from, t_.substr(from, to - from));
  }

  // Records "<what is at i> at offset i: tail"; returns false.
  bool fault(size_t i, std::string_view tail) {
    if (i >= t_.size()) {
      err_ = "unexpected end of input";
    } else {
      // Unsigned, so that the shift below gives an index from 0 to 15 for bytes from 0x80 up too.
      // A tab is shown as 0x09.
      const auto c = static_cast<unsigned char>(t_[i]);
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

  Error fail(size_t i, std::string_view tail) {
    fault(i, tail);
    return Error(err_);
  }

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
    // The first letter chose the word. A mismatch is reported at the first wrong letter, so trux
    // fails at offset 3; truex passes here and fails in Run at offset 4.
    for (size_t k = 1; k < word.size(); ++k) {
      if (i + k >= t_.size() || t_[i + k] != word[k]) {
        return fault(i + k, std::string("expected literal ") + std::string(word));
      }
    }
    *end = i + word.size();
    emit(Token::Literal, i, *end);
    return true;
  }

  bool string(size_t i, size_t* end) {
    size_t j = i + 1;
    for (;;) {
      j = stringEnd(t_, j);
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
          // j stands on the u and the digits on j + 1 to j + 4, so adding 5 lands on the byte
          // after them.
          for (size_t k = 1; k <= 4; ++k) {
            if (j + k >= t_.size() || !isHex(t_[j + k])) {
              return fault(j + k, "expected a hex digit in \\u escape");
            }
          }
          j += 5;
          break;
        default:
          return fault(j, "expected an escape character");
      }
    }
  }

  bool number(size_t i, size_t* end) {
    size_t j = i;
    // Insists on at least one digit, which is why 1. and 1e fail.
    auto digits = [&]() {
      if (j >= t_.size() || !isDigit(t_[j])) return fault(j, "expected a digit");
      while (j < t_.size() && isDigit(t_[j])) ++j;
      return true;
    };
    if (t_[j] == '-') ++j;
    // A leading zero stands alone: in 01 the number ends after the 0, and Run then rejects the 1.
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
  size_t maxDepth_;
  OpenContainers open_;  // '[' or '{' for each open container
  std::string err_;
};

}  // namespace

// Tokens reach the sink before the rest of the text is checked, so what it gathered counts only if
// Scan succeeds; Document::Parse takes the root only then.
Result<void> Scan(std::string_view text, TokenSink* sink, int maxDepth) {
  return Scanner(text, sink, maxDepth).Run();
}

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

size_t skipString(std::string_view t, size_t i) {
  size_t j = i + 1;
  for (;;) {
    j = stringEnd(t, j);
    if (j >= t.size()) return j;
    if (t[j] == '"') return j + 1;
    // Stepping over both bytes of an escape keeps \" from ending the string: in "\"" the backslash
    // is at 1, the search resumes at 3 and the result is 4.
    j += t[j] == '\\' ? 2 : 1;  // an escape's first character; \u digits are plain
  }
}

size_t skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  const char c = t[i];
  if (c == '"') return skipString(t, i);
  if (c == '[' || c == '{') {
    // Counts both bracket kinds together. In [{"a":"]"}] depth goes 1, 2, the strings are skipped
    // whole, then '}' gives 1 and the last ']' gives 0, so 11 is returned.
    size_t depth = 0;
    for (;;) {
      if (i >= t.size()) return i;
      const char d = t[i];
      if (d == '"') {
        i = skipString(t, i);
      } else {
        ++i;
        if (d == '[' || d == '{') {
          ++depth;
        } else if (--depth == 0) {
          return i;
        }
      }
      i = structureEnd(t, i);
    }
  }
  while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  // A number or literal ends before white space, a comma or a closer: from offset 0 of -1.5,2 this
  // gives 4.
  return i;
}

}  // namespace velmar::platform::json::detail
