// Shell completion scripts for bash, zsh and fish. Each script carries static
// lists, per command path, of subcommands and flags, and finds the path the
// way Find does: flags are skipped, with the value of a flag that takes one.
#include <algorithm>
#include <map>
#include <string_view>

#include "platform/cli/cli.h"

namespace velmar::platform::cli {
namespace {

struct Node {
  std::string Path;                      // "velmar query"
  std::vector<const Command*> Children;  // sorted by name
  std::vector<FlagSpec> Flags;           // all accepted, sorted by name
};

void collect(const Command& c, std::vector<Node>& out) {
  Node n{c.CommandPath(), {}, AcceptedFlags(c)};
  for (const auto& child : c.Children()) n.Children.push_back(child.get());
  std::sort(n.Children.begin(), n.Children.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  std::sort(n.Flags.begin(), n.Flags.end(),
            [](const FlagSpec& a, const FlagSpec& b) { return a.Name < b.Name; });
  out.push_back(n);
  for (const Command* child : n.Children) collect(*child, out);
}

std::vector<Node> nodes(const Command& root) {
  std::vector<Node> out;
  collect(root, out);
  return out;
}

// A shell identifier made from the program name.
std::string ident(const std::string& name) {
  std::string id = name;
  for (char& c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return id;
}

// Single quotes for sh, bash and zsh: a quote inside becomes '\''.
std::string shQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Single quotes for fish, where \ and ' are escaped with a backslash.
std::string fishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

bool isHelp(const FlagSpec& f) { return f.Name == "help" && f.Type == FlagType::Bool; }

// " a b c " for matching a word with *" $w "*.
std::string padded(const std::vector<std::string>& words) {
  std::string s = " ";
  for (const std::string& w : words) s += w + " ";
  return s;
}

std::vector<std::string> childNames(const Node& n) {
  std::vector<std::string> names;
  for (const Command* c : n.Children) names.push_back(c->Name());
  return names;
}

std::vector<std::string> valueFlags(const Node& n) {
  std::vector<std::string> names;
  for (const FlagSpec& f : n.Flags) {
    if (f.Type != FlagType::Bool) names.push_back("--" + f.Name);
  }
  return names;
}

// Replaces each @KEY@ (capital letters) in text by its value in one pass, so
// values are never scanned again; other @ signs stay.
std::string fill(std::string_view text, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t end = text[i] == '@' ? text.find('@', i + 1) : std::string_view::npos;
    if (end != std::string_view::npos) {
      auto it = vars.find(std::string(text.substr(i + 1, end - i - 1)));
      if (it != vars.end()) {
        out += it->second;
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// One branch of the bash and zsh __ID_lists function: the subcommand names
// and value flags of the path, then the shell's own lists in extra.
std::string listsCase(const Node& n, const std::string& id, const std::string& extra) {
  return "  " + shQuote(n.Path) + ")\n    __" + id + "_names=" + shQuote(padded(childNames(n))) +
         "\n    __" + id + "_vflags=" + shQuote(padded(valueFlags(n))) + "\n" + extra + "    ;;\n";
}

// The loop shared by bash and zsh: walks words[@FIRST@..@CWORD@-1] and leaves
// the command path in cpath, skip=1 when the word being completed is a flag's
// value, and stop=1 once a word named no subcommand.
constexpr std::string_view kWalk = R"(  for (( i = @FIRST@; i < @CWORD@; i++ )); do
    w=${words[i]}
    if (( skip )); then
      skip=0
      continue
    fi
    __@ID@_lists "$cpath"
    case $w in
    --) @DASHES@ ;;
    -*) [[ $__@ID@_vflags == *" $w "* ]] && skip=1 ;;
    *)
      if (( ! stop )) && [[ $__@ID@_names == *" $w "* ]]; then
        cpath="$cpath $w"
      else
        stop=1
      fi
      ;;
    esac
  done
)";

constexpr std::string_view kBash = R"(# bash completion for @NAME@
# Load it with: source <(@NAME@ completion bash)

__@ID@_lists() {
  __@ID@_names='' __@ID@_flags='' __@ID@_vflags=''
  case "$1" in
@CASES@  esac
}

__@ID@_complete() {
  local cur cword w i skip=0 stop=0 cpath=@QNAME@
  local -a words
  local __@ID@_names __@ID@_flags __@ID@_vflags
  if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
    _get_comp_words_by_ref -n =: -c cur -w words -i cword
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi
  COMPREPLY=()
@WALK@  (( skip )) && return 0
  __@ID@_lists "$cpath"
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$__@ID@_flags" -- "$cur"))
  elif (( ! stop )); then
    COMPREPLY=($(compgen -W "$__@ID@_names" -- "$cur"))
  fi
  return 0
}

complete -o default -F __@ID@_complete @QNAME@
)";

constexpr std::string_view kZsh = R"(#compdef @NAME@
# zsh completion for @NAME@
# Load it with: source <(@NAME@ completion zsh)

__@ID@_lists() {
  __@ID@_names='' __@ID@_vflags=''
  __@ID@_cmds=() __@ID@_flags=()
  case "$1" in
@CASES@  esac
}

_@ID@() {
  local w cpath=@QNAME@ __@ID@_names __@ID@_vflags
  local -a __@ID@_cmds __@ID@_flags
  local -i i skip=0 stop=0
@WALK@  if (( skip )); then
    _files
    return
  fi
  __@ID@_lists "$cpath"
  if [[ $PREFIX == -* ]]; then
    _describe -t flags 'flag' __@ID@_flags
  elif (( ! stop && ${#__@ID@_cmds} )); then
    _describe -t commands 'command' __@ID@_cmds
  fi
}

if [[ $funcstack[1] == _@ID@ ]]; then
  _@ID@ "$@"
else
  compdef _@ID@ @QNAME@
fi
)";

// The state is three lines: the command path ("" after "--"), whether a word
// named no subcommand, whether a flag's value is being completed.
constexpr std::string_view kFish = R"(# fish completion for @NAME@
# Load it with: @NAME@ completion fish | source

function __@ID@_names
    switch $argv[1]
@NAMES@    end
end

function __@ID@_vflags
    switch $argv[1]
@VFLAGS@    end
end

function __@ID@_state
    set -l tokens (commandline -opc)
    set -l cpath @FNAME@
    set -l skip 0
    set -l stop 0
    for w in $tokens[2..-1]
        if test $skip -eq 1
            set skip 0
        else if string match -q -- '--' $w
            printf '%s\n' '' 1 0
            return
        else if string match -q -- '-*' $w
            if contains -- $w (__@ID@_vflags $cpath)
                set skip 1
            end
        else if test $stop -eq 0; and contains -- $w (__@ID@_names $cpath)
            set cpath "$cpath $w"
        else
            set stop 1
        end
    end
    printf '%s\n' $cpath $stop $skip
end

function __@ID@_at
    set -l state (__@ID@_state)
    test "$state[1]" = "$argv[1]"; and test "$state[3]" = 0; or return 1
    test "$argv[2]" = flag; or test "$state[2]" = 0
end

complete -c @FNAME@ -f
@LINES@)";

}  // namespace

std::string BashCompletion(const Command& root) {
  std::string name = root.Name(), id = ident(name), cases;
  for (const Node& n : nodes(root)) {
    std::vector<std::string> flags;
    for (const FlagSpec& f : n.Flags) {
      flags.push_back("--" + f.Name);
      if (isHelp(f)) flags.emplace_back("-h");
    }
    cases += listsCase(n, id, "    __" + id + "_flags=" + shQuote(padded(flags)) + "\n");
  }
  std::string walk =
      fill(kWalk, {{"ID", id}, {"FIRST", "1"}, {"CWORD", "cword"}, {"DASHES", "return 0"}});
  return fill(
      kBash,
      {{"NAME", name}, {"ID", id}, {"QNAME", shQuote(name)}, {"CASES", cases}, {"WALK", walk}});
}

std::string ZshCompletion(const Command& root) {
  std::string name = root.Name(), id = ident(name), cases;
  // "word:description" with colons in the word escaped, quoted for the shell.
  auto item = [](const std::string& word, const std::string& help) {
    std::string escaped;
    for (char c : word) escaped += c == ':' ? std::string("\\:") : std::string(1, c);
    return " " + shQuote(escaped + ":" + firstLine(help));
  };
  for (const Node& n : nodes(root)) {
    std::string cmds, flags;
    for (const Command* c : n.Children) cmds += item(c->Name(), c->Short);
    for (const FlagSpec& f : n.Flags) {
      flags += item("--" + f.Name, f.Help);
      if (isHelp(f)) flags += item("-h", f.Help);
    }
    cases += listsCase(
        n, id, "    __" + id + "_cmds=(" + cmds + " )\n    __" + id + "_flags=(" + flags + " )\n");
  }
  std::string walk =
      fill(kWalk, {{"ID", id}, {"FIRST", "2"}, {"CWORD", "CURRENT"}, {"DASHES", "_files; return"}});
  return fill(
      kZsh,
      {{"NAME", name}, {"ID", id}, {"QNAME", shQuote(name)}, {"CASES", cases}, {"WALK", walk}});
}

std::string FishCompletion(const Command& root) {
  std::string name = root.Name(), id = ident(name), names, vflags, lines;
  auto list = [](const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += " " + fishQuote(w);
    return s;
  };
  for (const Node& n : nodes(root)) {
    std::string path = fishQuote(n.Path);
    if (!n.Children.empty()) {
      names += "        case " + path + "\n            printf '%s\\n'" + list(childNames(n)) + "\n";
    }
    if (!valueFlags(n).empty()) {
      vflags +=
          "        case " + path + "\n            printf '%s\\n'" + list(valueFlags(n)) + "\n";
    }
    std::string at = "complete -c " + fishQuote(name) + " -n ";
    for (const Command* c : n.Children) {
      lines += at + fishQuote("__" + id + "_at " + path + " cmd") + " -a " + fishQuote(c->Name()) +
               " -d " + fishQuote(firstLine(c->Short)) + "\n";
    }
    for (const FlagSpec& f : n.Flags) {
      lines += at + fishQuote("__" + id + "_at " + path + " flag") + (isHelp(f) ? " -s h" : "") +
               " -l " + fishQuote(f.Name) + (f.Type == FlagType::Bool ? "" : " -r") + " -d " +
               fishQuote(firstLine(f.Help)) + "\n";
    }
  }
  return fill(kFish, {{"NAME", name},
                      {"ID", id},
                      {"FNAME", fishQuote(name)},
                      {"NAMES", names},
                      {"VFLAGS", vflags},
                      {"LINES", lines}});
}

}  // namespace velmar::platform::cli
