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
  std::string Name;          // without the leading dashes
  FlagType Type = FlagType::String;
  std::string Default;       // as text: "", "false", "30"
  std::string Help;
};

// Flag values after parsing; a flag that was never given reads as its default.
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

class Command;

struct Invocation {
  const Command* Cmd = nullptr;
  std::vector<std::string> Args;  // positional arguments
  FlagValues Flags;               // local and inherited flags together
};

class Command {
 public:
  std::string Use;    // "query <question>"; the first word is the name
  std::string Short;
  std::string Long;
  // -1: positional arguments are not checked; otherwise exactly this many.
  int ExactArgs = -1;
  std::vector<FlagSpec> LocalFlags;
  std::vector<FlagSpec> PersistentFlags;  // inherited by every subcommand
  // The handler; returns the exit code. A command without one prints its help.
  std::function<int(const Invocation&, Writer& out, Writer& err)> Run;

  Command* AddCommand(std::unique_ptr<Command> child);
  std::string Name() const;
  const Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  // Full path from the root: "velmar query".
  std::string CommandPath() const;
  // Usage summary: usage line, subcommands, local and global flags with help.
  std::string UsageText() const;
  // Help: the long description (else the short one), a blank line, the usage.
  std::string HelpText() const;

 private:
  const Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
};

// Adds the built-in "help [command]" and "completion bash|zsh|fish" commands
// to a root command.
void AddBuiltins(Command& root);

// The command that raw arguments name: flags are skipped (a flag known to take
// a value skips its value too) and subcommand names are followed down; the
// root when nothing matches.
const Command& Find(const Command& root, const std::vector<std::string>& args);

// What happened when the arguments were run.
struct Outcome {
  bool ParseFailed = false;
  std::string Error;          // the parser's message when ParseFailed
  const Command* Cmd = nullptr;
  FlagValues Flags;           // flags parsed before success or the first error
  int ExitCode = 0;           // the handler's (or help's) code when !ParseFailed
};

// Finds the command, reports an unknown subcommand before parsing any flag,
// parses flags left to right stopping at the first bad one, honours -h/--help
// (help on out, exit 0, arguments unchecked), checks the argument count
// ("accepts %d arg(s), received %d"), then calls the handler.
Outcome Execute(const Command& root, const std::vector<std::string>& args, Writer& out,
                Writer& err);

}  // namespace velmar::platform::cli
