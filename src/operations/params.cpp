// The parameter tables read by each surface: flags, tool arguments, schema
// and the checks of values.
#include "operations/params.h"

#include <charconv>
#include <stdexcept>

#include "platform/quote.h"
#include "platform/strings.h"
#include "service/job.h"

namespace velmar::operations {

using platform::json::Kind;
using platform::json::Node;
using platform::json::Value;

// Looks a name up among flags and arguments alike; the first row that matches wins, so one row's
// flag must not be another row's argument. The pointer returned points into t and is good only as
// long as the table is.
const Param* find(const Table& t, std::string_view name) {
  for (const Param& p : t) {
    // The null tests come first because comparing a string_view with a null pointer is undefined.
    if ((p.Flag != nullptr && name == p.Flag) || (p.Arg != nullptr && name == p.Arg)) return &p;
  }
  return nullptr;
}

// A row without a flag, such as a positional one, is shown by its bare argument name even on the
// command line. The row needs at least one of the two names.
std::string shownName(const Param& p, service::Surface words) {
  if (words == service::Surface::CommandLine && p.Flag != nullptr) {
    return "--" + std::string(p.Flag);
  }
  return p.Arg != nullptr ? p.Arg : p.Flag;
}

// Fills the {…} placeholders of a message in the words of one surface. For a row with flag and
// argument "n" and Min 1, "{name} >= {min}" becomes "--n >= 1" on the command line and "n >= 1"
// for a tool. Inserted text is not scanned again.
std::string expand(const Table& t, std::string_view text, service::Surface words,
                   const Param* self) {
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find('{');
    // With no opening brace close becomes npos too, so the one test below covers both a text
    // without placeholders and an unclosed brace; the remainder is then appended as it stands
    // after the loop.
    const size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    out += text.substr(0, open);
    const std::string_view key = text.substr(open + 1, close - open - 1);
    if (key == "name" && self != nullptr) {
      out += shownName(*self, words);
    } else if (key == "min" && self != nullptr && self->Min) {
      out += std::to_string(*self->Min);
    } else if (key == "max" && self != nullptr && self->Max) {
      out += std::to_string(*self->Max);
    } else if (const Param* other = find(t, key)) {
      out += shownName(*other, words);
    } else {
      // An unknown key, or {min} on a row without a minimum, stays in the text with its braces.
      out += text.substr(open, close - open + 1);
    }
    text.remove_prefix(close + 1);
  }
  out += text;
  return out;
}

namespace {

size_t rowOf(const Table& t, std::string_view name) {
  const Param* p = find(t, name);
  if (p == nullptr) throw std::out_of_range("no parameter " + std::string(name));
  // The index comes from pointer distance, which works because find returns a pointer into the
  // table's own contiguous storage.
  return static_cast<size_t>(p - t.data());
}

bool onSurface(const Param& p, service::Surface words) {
  return words == service::Surface::Tool ? p.Arg != nullptr : p.Flag != nullptr || p.Positional;
}

}  // namespace

// Makes one slot for every row, even those the surface lacks, because slot() and given() index
// slots_ by row number. Only the table's address is kept, so the table has to outlive the Values.
Values::Values(const Table& t, service::Surface words) : table_(&t), words_(words) {
  slots_.reserve(t.size());
  for (const Param& p : t) {
    Slot s;
    s.Has = onSurface(p, words);
    switch (p.Type) {
      case ParamType::String:
        s.Str = p.Default;
        break;
      case ParamType::Int:
        // An empty default counts as 0; one that does not start with a number makes stoll throw.
        s.Int = p.Default.empty() ? 0 : std::stoll(p.Default);
        break;
      case ParamType::Bool:
        s.Bool = p.Default == "true";
        break;
    }
    slots_.push_back(std::move(s));
  }
}

const Values::Slot& Values::slot(std::string_view name) const {
  return slots_.at(rowOf(*table_, name));
}

// The only place that sets Given. Defaults written by the constructor leave it false, so a value
// passed explicitly can be told from an equal default.
Values::Slot& Values::given(std::string_view name) {
  Slot& s = slots_.at(rowOf(*table_, name));
  s.Given = true;
  return s;
}

// The overload picks the field written, and the row's type is not compared with it. A bare string
// literal would select the bool overload, so strings have to arrive as std::string.
void Values::Set(std::string_view name, std::string v) { given(name).Str = std::move(v); }
void Values::Set(std::string_view name, int64_t v) { given(name).Int = v; }
void Values::Set(std::string_view name, bool v) { given(name).Bool = v; }

std::vector<platform::cli::FlagSpec> CommandLineFlags(const Table& t) {
  using platform::cli::FlagType;
  std::vector<platform::cli::FlagSpec> out;
  for (const Param& p : t) {
    if (p.Flag == nullptr) continue;
    const FlagType type = p.Type == ParamType::Int    ? FlagType::Int
                          : p.Type == ParamType::Bool ? FlagType::Bool
                                                      : FlagType::String;
    out.push_back({.Name = p.Flag, .Type = type, .Default = p.Default, .Help = p.FlagHelp});
  }
  return out;
}

Values CommandLineValues(const Table& t, const platform::cli::Invocation& inv) {
  Values v(t, service::Surface::CommandLine);
  for (const Param& p : t) {
    // The positional argument is stored before the flag is looked at, so on a row that has both, a
    // flag that was given wins.
    if (p.Positional && !inv.Args.empty()) v.Set(p.Arg != nullptr ? p.Arg : p.Flag, inv.Args[0]);
    // Unchanged flags are skipped, which keeps the table's default and leaves Given false.
    if (p.Flag == nullptr || !inv.Flags.Changed(p.Flag)) continue;
    switch (p.Type) {
      case ParamType::String:
        v.Set(p.Flag, inv.Flags.String(p.Flag));
        break;
      case ParamType::Int:
        v.Set(p.Flag, inv.Flags.Int(p.Flag));
        break;
      case ParamType::Bool:
        v.Set(p.Flag, inv.Flags.Bool(p.Flag));
        break;
    }
  }
  return v;
}

namespace {

std::string argNames(const Table& t) {
  std::string names;
  for (const Param& p : t) {
    if (p.Arg != nullptr) names += std::string(names.empty() ? "" : "、") + p.Arg;
  }
  return names;
}

std::string wrongType(const Node& n, const Param& p, const char* want) {
  // Strings are quoted so that "50" sent for an integer looks different from the number 50.
  std::string shown = n.Kind == Kind::String ? platform::Quote(n.Text) : std::string(n.Raw);
  return "参数 " + std::string(p.Arg) + " 须为" + want + "（收到 " + shown + "）";
}

// Sets the value of p from n, or says why n does not fit p's type.
std::optional<std::string> decodeOne(const Node& n, const Param& p, Values& v) {
  switch (p.Type) {
    case ParamType::String:
      if (n.Kind != Kind::String) return wrongType(n, p, "字符串");
      v.Set(p.Arg, n.Text);
      break;
    case ParamType::Bool:
      if (n.Kind != Kind::Bool) return wrongType(n, p, "布尔值 true 或 false");
      v.Set(p.Arg, n.Boolean);
      break;
    case ParamType::Int: {
      if (n.Kind != Kind::Number) return wrongType(n, p, "整数");
      int64_t x = 0;
      const char* end = n.Text.data() + n.Text.size();
      auto [at, ec] = std::from_chars(n.Text.data(), end, x);
      // Overflow is tested first to get its own wording. The second test wants the whole text
      // consumed: 1.5 stops at the point and 1e3 at the e, so both are refused, while -5 passes.
      if (ec == std::errc::result_out_of_range) return wrongType(n, p, "64 位范围内的整数");
      if (ec != std::errc() || at != end) return wrongType(n, p, "整数");
      v.Set(p.Arg, x);
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the values, or the first fault found. Unknown names and wrong types are reported before
// missing arguments, since the required rows are checked after the loop over the members.
std::variant<Values, std::string> ToolValues(const Table& t, std::string_view tool,
                                             const Node& args) {
  Values v(t, service::Surface::Tool);
  for (const auto& [name, n] : args.Members) {
    const Param* p = nullptr;
    for (const Param& row : t) {
      // Matches Arg alone instead of calling find, which would also accept a flag's name as an
      // argument.
      if (row.Arg != nullptr && name == row.Arg) p = &row;
    }
    if (p == nullptr) {
      return "未知参数 " + platform::Quote(name) + "（" + std::string(tool) + " 的参数：" +
             argNames(t) + "）";
    }
    // Null counts as not given: the default stays, and a required argument is then reported
    // missing. An unknown name has already been refused, null or not.
    if (n.Kind == Kind::Null) continue;
    if (auto bad = decodeOne(n, *p, v)) return *bad;
  }
  for (const Param& p : t) {
    if (p.Arg != nullptr && p.Required && !v.Given(p.Arg)) {
      return "缺少必填参数 " + std::string(p.Arg);
    }
  }
  return v;
}

Value InputSchema(const Table& t) {
  std::vector<std::pair<std::string, Value>> properties;
  std::vector<Value> required;
  // Reading defaults through Values makes the schema announce the same numbers and booleans that
  // ToolValues starts from.
  const Values defaults(t, service::Surface::Tool);
  for (const Param& p : t) {
    if (p.Arg == nullptr) continue;
    std::vector<std::pair<std::string, Value>> f;
    switch (p.Type) {
      case ParamType::String:
        f.emplace_back("type", "string");
        if (p.Pattern != nullptr) f.emplace_back("pattern", p.Pattern);
        break;
      case ParamType::Int:
        f.emplace_back("type", "integer");
        if (p.Min) f.emplace_back("minimum", *p.Min);
        if (p.Max) f.emplace_back("maximum", *p.Max);
        f.emplace_back("default", defaults.Int(p.Arg));
        break;
      case ParamType::Bool:
        f.emplace_back("type", "boolean");
        f.emplace_back("default", defaults.Bool(p.Arg));
        break;
    }
    f.emplace_back("description", p.ArgHelp);
    properties.emplace_back(p.Arg, Value::Record(std::move(f)));
    if (p.Required) required.emplace_back(p.Arg);
  }
  // Closing the object to other properties matches ToolValues, which refuses unknown names.
  return Value::Record({
      {"type", "object"},
      {"properties", Value::Record(std::move(properties))},
      {"required", Value::Array(std::move(required))},
      {"additionalProperties", false},
  });
}

// Both limits are inclusive: with Max 10, 10 passes and 11 is a fault. Defaults are checked as
// well, since Given is not asked. Like the other checks, it does nothing once a fault is set, so a
// chain reports its first one.
Checks& Checks::Bounds(std::string_view name) {
  if (fault_ || !v_.Has(name)) return *this;
  const Param& p = *find(v_.table(), name);
  const int64_t x = v_.Int(name);
  if (p.Min && x < *p.Min) {
    fault_ = expand(v_.table(), p.BelowMin, v_.words(), &p);
  } else if (p.Max && x > *p.Max) {
    fault_ = expand(v_.table(), p.AboveMax, v_.words(), &p);
  }
  return *this;
}

Checks& Checks::OnlyWith(std::string_view name) {
  // Given is required here, or a mere default would count as use of the parameter.
  if (fault_ || !v_.Has(name) || !v_.Given(name)) return *this;
  const Param& p = *find(v_.table(), name);
  if (p.OnlyWith == nullptr || v_.Bool(p.OnlyWith)) return *this;
  // The partner's name is put in braces first so that expand can word it for the surface: OnlyWith
  // "x" gives "{x}", shown as "--x" if that row has such a flag.
  fault_ = expand(v_.table(),
                  "{name} 只在 {" + std::string(p.OnlyWith) + "} 时有效：加上 {" + p.OnlyWith +
                      "}，或去掉 {name}。",
                  v_.words(), &p);
  return *this;
}

Checks& Checks::Ticker(std::string_view name) {
  if (fault_ || !v_.Has(name)) return *this;
  // Trimming is for the check alone; the stored value keeps its surrounding spaces.
  if (service::validTicker(platform::TrimSpace(v_.String(name)))) return *this;
  fault_ =
      expand(v_.table(), "{name} 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。",
             v_.words(), find(v_.table(), name));
  return *this;
}

// Adds a check made by the caller to the chain. An earlier fault is kept, though the argument has
// been evaluated by then.
Checks& Checks::Fault(std::optional<std::string> fault) {
  if (!fault_) fault_ = std::move(fault);
  return *this;
}

}  // namespace velmar::operations
