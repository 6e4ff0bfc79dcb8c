// URL-safe base64 (RFC 4648, section 5) without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmar::platform {

// in as letters, digits, '-' and '_', no '=' padding.
std::string EncodeBase64URL(std::string_view in);
// The bytes back; nullopt for a character outside the alphabet, a length
// no encoding has (one character past a multiple of four) or left-over bits
// that are not zero.
std::optional<std::string> DecodeBase64URL(std::string_view in);
// Whether c belongs to the alphabet.
bool IsBase64URLChar(char c);

}  // namespace velmar::platform
