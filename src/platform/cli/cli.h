// Command line: a tree of commands with global (persistent) and local flags,
// sequential left-to-right flag parsing, positional-argument checks, help and
// usage text, and the built-in help and completion commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/writer.h"

namespace velmar::platform::cli {

enum class FlagType { String, Bool, Int };

struct FlagSpec {
  std::string Name;  // without the leading dashes
  FlagType Type = FlagType::String;
  std::string Default;  // as text: "", "false", "30"
  std::string Help;
};

// Flag values after parsing; a flag that was never given reads as its default,
// a name that was never registered as "", false and 0.
class FlagValues {
 public:
  std::string String(const std::string& name) const;
  bool Bool(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  bool Changed(const std::string& name) const;
  void Set(const std::string& name, std::string value, bool changed);

 private:
  std::map<std::string, std::pair<std::string, bool>> values_;
};

// Parses args left to right against flags: "--name value", "--name=value",
// "--bool", "--bool=value" (true/false, 1/0, t/f in any of the usual cases);
// "-h" stands for "--help" when flags hold "help"; "--" ends the flags and a
// lone "-" is a word. values first receives every flag's default (unchanged),
// then each value as it is parsed, so values before an error stay. Returns the
// positional words in order, or the first error: "unknown flag: --x",
// "unknown shorthand flag: 'x' in -x", "flag needs an argument: --x",
// "bad flag syntax: ---x", "invalid argument \"v\" for \"--x\" flag: <why>".
Result<std::vector<std::string>> ParseFlags(const std::vector<FlagSpec>& flags,
                                            const std::vector<std::string>& args,
                                            FlagValues& values);

class Command;

struct Invocation {
  const Command* Cmd = nullptr;
  std::vector<std::string> Args;  // positional arguments
  FlagValues Flags;               // local and inherited flags together
};

class Command {
 public:
  std::string Use;  // "query <question>"; the first word is the name
  std::string Short;
  std::string Long;
  // Example command lines, one per line, shown by help under "Examples:".
  std::string Example;
  // -1: positional arguments are not checked; otherwise exactly this many.
  int ExactArgs = -1;
  // A bool flag that takes the place of the positional arguments: when it is
  // set, the command takes none instead of ExactArgs. Empty: none.
  std::string InsteadOfArgs;
  std::vector<FlagSpec> LocalFlags;
  std::vector<FlagSpec> PersistentFlags;  // inherited by every subcommand
  // The handler; returns the exit code. A command without one prints its help.
  std::function<int(const Invocation&, Writer& out, Writer& err)> Run;

  Command* AddCommand(std::unique_ptr<Command> child);
  std::string Name() const;
  const Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // The subcommand with this name, or nullptr.
  const Command* Child(const std::string& name) const;
  // Full path from the root: "velmar query".
  std::string CommandPath() const;
  // Usage summary: usage line, subcommands, local and global flags with help.
  std::string UsageText() const;
  // Help: the long description (else the short one), a blank line, the
  // usage, then the examples (indented by two blanks) when there are any.
  std::string HelpText() const;

 private:
  const Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
};

// The flags a command accepts, in two groups. OwnFlags: its local and
// persistent flags and -h/--help. InheritedFlags: the persistent flags of its
// ancestors, nearest first, leaving out names defined closer to the command.
// AcceptedFlags: both together. A flag's name appears at most once.
std::vector<FlagSpec> OwnFlags(const Command& c);
std::vector<FlagSpec> InheritedFlags(const Command& c);
std::vector<FlagSpec> AcceptedFlags(const Command& c);

// What help shows after a flag's text about its default: " (default \"x\")",
// " (default 30)", " (default true)", or "" for an empty, zero or false one.
std::string DefaultNote(const FlagSpec& f);

// Adds the built-in "help [command]" and "completion bash|zsh|fish" commands
// to a root command.
void AddBuiltins(Command& root);

// Completion scripts for the tree under root, with static lists of each
// command's subcommands and flags.
std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);

// The command that raw arguments name: flags are skipped (a flag known to take
// a value skips its value too) and subcommand names are followed down; the
// root when nothing matches.
const Command& Find(const Command& root, const std::vector<std::string>& args);

// What happened when the arguments were run.
struct Outcome {
  bool ParseFailed = false;
  std::string Error;  // the parser's message when ParseFailed
  const Command* Cmd = nullptr;
  FlagValues Flags;  // flags parsed before success or the first error
  // The positional words, once the flags parsed (also when their count was
  // wrong).
  std::vector<std::string> Args;
  int ExitCode = 0;  // the handler's (or help's) code when !ParseFailed, else 1
};

// Finds the command, reports an unknown subcommand of a root without a
// handler, or of one that takes no arguments, before parsing any flag ("unknown command \"x\" for
// \"velmar\"", then any
// "\n\nDid you mean this?\n\t<name>\n" suggestions), parses the words other
// than the subcommand names left to right stopping at the first bad flag,
// honours -h/--help (help on out, exit 0, arguments unchecked), checks the
// argument count ("accepts %d arg(s), received %d"), then calls the handler;
// a command without a handler prints its help (exit 0). Execute itself
// writes nothing when it fails: the caller reports Outcome.Error.
Outcome Execute(const Command& root, const std::vector<std::string>& args, Writer& out,
                Writer& err);

}  // namespace velmar::platform::cli
