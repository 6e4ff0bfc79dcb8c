// Flag values and the left-to-right flag parser: conversion of bool and
// integer text, the long and short forms, and the parser's error messages.
#include <charconv>
#include <optional>

#include "platform/cli/cli.h"
#include "platform/quote.h"
#include "platform/utf8.h"

namespace velmar::platform::cli {
namespace {

// Turns argument words into stored flag values and a list of positional words. ParseFlags first
// writes the defaults into the FlagValues, then walks the words in order: long forms go through
// assign, which converts the text with canonical before storing it, and words with a single dash
// go to parseShort. Values are held as text, so the typed accessors run parseBool and parseInt
// again on each read. The first error ends the walk, and values set before it stay.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

// Decimal digits with an optional sign; anything else fails.
Result<int64_t> parseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    // from_chars accepts a minus but no plus, so the sign is taken off here and only "-" is put
    // back.
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Only one sign was removed, so "+-5" still holds a "-" and fails here, and a lone "-" fails as
  // empty.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return Error("not a decimal integer");
  }
  // Parsing the sign with the digits lets INT64_MIN through.
  std::string text = (negative ? "-" : "") + std::string(digits);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The text is a sign and digits by now, so a failure means the number does not fit:
  // 9223372036854775808 is one above the maximum.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error("out of the 64-bit integer range");
  }
  return v;
}

// The text stored for a flag value, or why the text does not fit the type.
Result<std::string> canonical(const FlagSpec& f, const std::string& text) {
  switch (f.Type) {
    case FlagType::Bool: {
      auto b = parseBool(text);
      if (!b) return Error("not a boolean (true or false)");
      return std::string(*b ? "true" : "false");
    }
    case FlagType::Int: {
      auto v = parseInt(text);
      if (!v) return v.error();
      // Printing the number back gives one spelling per value: "+7" is stored as "7" and "010" as
      // "10".
      return std::to_string(*v);
    }
    case FlagType::String:
      break;
  }
  return text;
}

// The first exact match wins. The pointer leads into the caller's vector and is valid only while
// that vector is unchanged.
const FlagSpec* lookup(const std::vector<FlagSpec>& flags, std::string_view name) {
  for (const FlagSpec& f : flags) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

// Nothing is stored when conversion fails, so the flag keeps its earlier value. shown is the
// spelling for the error text, such as "--strict" or "-h, --help".
Result<void> assign(const FlagSpec& f, const std::string& text, std::string_view shown,
                    FlagValues& values) {
  auto v = canonical(f, text);
  if (!v) {
    return Error::Wrap("invalid argument " + Quote(text) + " for " + Quote(shown) + " flag: ",
                       v.error());
  }
  values.Set(f.Name, std::move(*v), true);
  return {};
}

// The bytes of the UTF-8 character starting at s[i] (one byte when malformed).
std::string_view charAt(std::string_view s, size_t i) {
  return s.substr(i, DecodeRune(s.substr(i)).Length);
}

// "-h", "-hh" or "-h=value"; help is the only flag with a short form.
Result<void> parseShort(const std::vector<FlagSpec>& flags, const std::string& arg,
                        FlagValues& values) {
  const FlagSpec* help = lookup(flags, "help");
  for (size_t i = 1; i < arg.size();) {
    std::string_view c = charAt(arg, i);
    if (c != "h" || help == nullptr || help->Type != FlagType::Bool) {
      return Error("unknown shorthand flag: '" + std::string(c) + "' in " + arg);
    }
    // The rest of the word is the value, so the loop ends here: "-hh=false" first stores true,
    // then false.
    if (i + 1 < arg.size() && arg[i + 1] == '=') {
      return assign(*help, arg.substr(i + 2), "-h, --help", values);
    }
    // Stored at once, so "-hx" leaves help true although the x then fails.
    values.Set("help", "true", true);
    i += c.size();
  }
  return {};
}

}  // namespace

std::string FlagValues::String(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second.first;
}

bool FlagValues::Bool(const std::string& name) const {
  return parseBool(String(name)).value_or(false);
}

int64_t FlagValues::Int(const std::string& name) const {
  auto v = parseInt(String(name));
  return v ? *v : 0;
}

bool FlagValues::Changed(const std::string& name) const {
  auto it = values_.find(name);
  return it != values_.end() && it->second.second;
}

void FlagValues::Set(const std::string& name, std::string value, bool changed) {
  values_[name] = {std::move(value), changed};
}

Result<std::vector<std::string>> ParseFlags(const std::vector<FlagSpec>& flags,
                                            const std::vector<std::string>& args,
                                            FlagValues& values) {
  // Defaults are stored as written, without canonical, and this also resets these flags when
  // values was used before.
  for (const FlagSpec& f : flags) values.Set(f.Name, f.Default, false);
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // Copied without a look at the words, so a second "--" becomes a positional word.
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg[1] != '-') {
      auto r = parseShort(flags, arg, values);
      if (!r) return r.error();
      continue;
    }
    size_t eq = arg.find('=');
    // Only the first "=" splits. In "--ticker=AAPL" it stands at 8, and 8 - 2 gives the six
    // characters of the name.
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name.empty() || name[0] == '-') return Error("bad flag syntax: " + arg);
    const FlagSpec* f = lookup(flags, name);
    if (f == nullptr) return Error("unknown flag: --" + name);
    std::string shown = "--" + name;
    Result<void> r;
    if (eq != std::string::npos) {
      r = assign(*f, arg.substr(eq + 1), shown, values);
    } else if (f->Type == FlagType::Bool) {
      // A bool never takes the next word: in "--strict yes" the yes is positional.
      r = assign(*f, "true", shown, values);
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like, so "--ticker --" stores "--" and flags go
      // on after it. The increment keeps that word from being parsed again.
      r = assign(*f, args[++i], shown, values);
    } else {
      return Error("flag needs an argument: " + shown);
    }
    if (!r) return r.error();
  }
  return words;
}

}  // namespace velmar::platform::cli
