// The secrets velmar holds (the bearer token, proxy and server passwords) and
// their masking in text from outside. The sanitisers in sanitize.h mask
// through the process's set before they clean, so no outside text shows one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::outcome {

// A secret shorter than this is not masked: it would blot out ordinary words
// and numbers wherever they occur, and is too weak to be worth hiding.
inline constexpr std::size_t kMinSecretBytes = 4;
// What stands in for a secret.
inline constexpr std::string_view kRedacted = "<redacted>";

// A set of secrets and the search for them in a text. A secret is found in
// any mix of its raw bytes, percent escapes (%2F or %2f) and JSON escapes
// (\/, \uXXXX with either case of hex, a surrogate pair for one code point),
// so every way a server may have encoded it is found.
class SecretSet {
 public:
  // Adds secret; false when it is too short or already held.
  bool Add(std::string_view secret);
  bool Empty() const { return secrets_.empty(); }

  // text with every occurrence of a secret replaced by kRedacted (occurrences
  // that overlap as one); nullopt when none occurs, so that the caller keeps
  // text as it is.
  std::optional<std::string> Mask(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;
  std::string starts_;  // the bytes at which an occurrence may begin
  // The shortest secret: no encoded form is shorter than the raw bytes, so
  // a shorter text holds none.
  std::size_t shortest_ = 0;
};

// Adds secret to the process's set, from then on masked by MaskSecrets and
// by every sanitiser. Safe from any thread; the set only grows.
void RememberSecret(std::string_view secret);
// Remembers the password of the user information in url ("user:pass@host"),
// with or without a scheme, as written and percent-decoded. A URL without
// user information adds nothing.
void RememberURLPassword(std::string_view url);

// text with the process's secrets masked; nullopt when none occurs. Costs one
// atomic load while no secret is held.
std::optional<std::string> MaskSecrets(std::string_view text);
// MaskSecrets for a view that must stay one: text itself when no secret
// occurs, else the masked text, kept in *keep.
std::string_view MaskSecretsView(std::string_view text, std::string* keep);

}  // namespace velmar::outcome
