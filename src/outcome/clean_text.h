// Text that is safe to show: made from outside text only by the gate
// (sanitize.h), or from velmar's own text by a call that says so. Outputs
// whose contract is clean text take this type, so plain text cannot reach
// them by mistake.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velmar::outcome {

class CleanText;
CleanText SanitizeDetail(std::string_view text);
CleanText SanitizeMultiline(std::string_view text);
CleanText SanitizeMultilineWellFormed(std::string_view text);

class CleanText {
 public:
  CleanText() = default;

  // Velmar's own text: a literal, or text composed of velmar's own words and
  // numbers, holding no byte that came from outside. Outside text becomes
  // clean only through the gate.
  static CleanText Own(std::string text) { return CleanText(std::move(text)); }

  const std::string& Str() const& noexcept { return text_; }
  // The text itself, taken out of a clean text that is no longer needed.
  std::string Release() && noexcept { return std::move(text_); }
  operator std::string_view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  size_t size() const noexcept { return text_.size(); }

  // Clean text joined to clean text stays clean.
  CleanText& operator+=(const CleanText& more) {
    text_ += more.text_;
    return *this;
  }
  friend CleanText operator+(CleanText a, const CleanText& b) {
    a.text_ += b.text_;
    return a;
  }
  // Joined to any other text it is plain text again.
  friend std::string operator+(CleanText a, std::string_view b) {
    a.text_.append(b);
    return std::move(a.text_);
  }
  friend std::string operator+(std::string_view a, CleanText b) {
    b.text_.insert(0, a);
    return std::move(b.text_);
  }
  friend bool operator==(const CleanText&, const CleanText&) = default;
  friend bool operator==(const CleanText& a, std::string_view b) { return a.text_ == b; }

 private:
  explicit CleanText(std::string text) : text_(std::move(text)) {}
  friend CleanText SanitizeDetail(std::string_view text);
  friend CleanText SanitizeMultiline(std::string_view text);
  friend CleanText SanitizeMultilineWellFormed(std::string_view text);

  std::string text_;
};

}  // namespace velmar::outcome
