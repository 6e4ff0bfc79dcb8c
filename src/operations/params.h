// An operation's parameters, each declared once as a row of its table: its
// name as a flag and as a tool argument, its type, default, bounds and help
// in each surface's words. The command line's flags, the tool's input schema,
// the decoding of tool arguments and the checks of values all read the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/json/json.h"
#include "service/words.h"

namespace velmar::operations {

enum class ParamType { String, Int, Bool };

// One parameter. Texts may name parameters as {name} (this one) or {other}
// (the row whose Flag or Arg is "other"), each in the words of the caller's
// surface, and this one's bounds as {min} and {max}.
struct Param {
  const char* Flag = nullptr;  // the flag without its dashes; null: none
  const char* Arg = nullptr;   // the tool argument; null: none
  bool Positional = false;     // the command line's positional argument
  ParamType Type = ParamType::String;
  // As text ("", "false", "30"); the schema shows those of ints and bools.
  std::string Default{};
  std::optional<int64_t> Min{};  // an int's bounds, checked on both surfaces
  std::optional<int64_t> Max{};
  const char* Pattern = nullptr;  // a string's pattern in the schema
  bool Required = false;          // a tool argument that must be given
  const char* FlagHelp = "";      // the command line's help
  const char* ArgHelp = "";       // the schema's description
  const char* BelowMin = "";      // the fault of an int under Min
  const char* AboveMax = "";      // the fault of an int over Max
  // The bool parameter without which this one, when given, is refused.
  const char* OnlyWith = nullptr;
};

using Table = std::vector<Param>;

// The row whose Flag or Arg is name, or null.
const Param* find(const Table& t, std::string_view name);

// How a surface names p: "--dial-timeout" on the command line (the
// positional argument and tool-only rows by their argument name),
// "dial_timeout" as a tool argument.
std::string shownName(const Param& p, service::Surface words);

// text with its placeholders filled in (see Param); self stands for {name},
// {min} and {max}, and may be null when text uses none of them.
std::string expand(const Table& t, std::string_view text, service::Surface words,
                   const Param* self);

// The values of one call as its surface gave them: every row at its default
// until set; Has tells the rows the surface has, Given those the caller set.
// Reading a name that no row has throws std::out_of_range.
class Values {
 public:
  Values(const Table& t, service::Surface words);

  const Table& table() const { return *table_; }
  service::Surface words() const { return words_; }
  bool Has(std::string_view name) const { return slot(name).Has; }
  bool Given(std::string_view name) const { return slot(name).Given; }
  const std::string& String(std::string_view name) const { return slot(name).Str; }
  int64_t Int(std::string_view name) const { return slot(name).Int; }
  bool Bool(std::string_view name) const { return slot(name).Bool; }

  // Sets a value as given by the caller.
  void Set(std::string_view name, std::string v);
  void Set(std::string_view name, int64_t v);
  void Set(std::string_view name, bool v);

 private:
  struct Slot {
    bool Has = false;
    bool Given = false;
    std::string Str;
    int64_t Int = 0;
    bool Bool = false;
  };
  const Slot& slot(std::string_view name) const;
  Slot& given(std::string_view name);

  const Table* table_;
  service::Surface words_;
  std::vector<Slot> slots_;  // one per row
};

// The command line's flags: the rows with a Flag, in table order.
std::vector<platform::cli::FlagSpec> CommandLineFlags(const Table& t);

// The values of a parsed command line: its flags (given when changed) and
// its positional argument, when there is one.
Values CommandLineValues(const Table& t, const platform::cli::Invocation& inv);

// The values of a tool's arguments, decoded in document order (null counts
// as absent), or the first fault in the tool's words: an unknown argument
// (naming tool and its arguments), a value of the wrong type, a missing
// required one.
std::variant<Values, std::string> ToolValues(const Table& t, std::string_view tool,
                                             const platform::json::Node& args);

// The tool's input schema: the rows with an Arg as properties, with their
// type, pattern, bounds, default (ints and bools) and description; the
// required ones; no other property.
platform::json::Value InputSchema(const Table& t);

// The checks of values, run in the order the operation calls them; the
// first fault is kept and the later checks do nothing. A check of a row
// that the caller's surface does not have passes.
class Checks {
 public:
  explicit Checks(const Values& v) : v_(v) {}

  // An int within its bounds: BelowMin under Min, AboveMax over Max.
  Checks& Bounds(std::string_view name);
  // A parameter given only with its OnlyWith set.
  Checks& OnlyWith(std::string_view name);
  // The ticker, blanks around it dropped: one or more ASCII letters or digits.
  Checks& Ticker(std::string_view name);
  // A fault found by the operation itself, when none came before.
  Checks& Fault(std::optional<std::string> fault);

  const std::optional<std::string>& fault() const { return fault_; }

 private:
  const Values& v_;
  std::optional<std::string> fault_;
};

}  // namespace velmar::operations
