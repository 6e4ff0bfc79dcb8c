// Running a command line: finding the command the words name, rejecting an
// unknown subcommand with suggestions, parsing flags, help, the argument
// count and the handler.
#include <algorithm>
#include <optional>

#include "platform/cli/cli.h"
#include "platform/quote.h"
#include "platform/strings.h"

namespace velmar::platform::cli {
namespace {

bool takesValue(const std::vector<FlagSpec>& flags, std::string_view name) {
  for (const FlagSpec& f : flags) {
    if (f.Name == name) return f.Type != FlagType::Bool;
  }
  return false;
}

struct Located {
  const Command* Cmd = nullptr;
  std::vector<size_t> Path;     // indices of the words that named subcommands
  std::optional<size_t> Stray;  // index of the word that named no subcommand
  bool DoubleDash = false;      // the walk stopped at "--"
};

// Walks the words down the tree. A flag is skipped, and so is the next word
// when the flag, as known at the current level, takes a value.
Located locate(const Command& root, const std::vector<std::string>& args) {
  Located loc;
  loc.Cmd = &root;
  std::vector<FlagSpec> flags = AcceptedFlags(root);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      loc.DoubleDash = true;
      break;
    }
    if (!a.empty() && a[0] == '-') {
      if (a.size() > 2 && a[1] == '-' && a.find('=') == std::string::npos &&
          takesValue(flags, std::string_view(a).substr(2))) {
        ++i;
      }
      continue;
    }
    const Command* child = loc.Cmd->Child(a);
    if (child == nullptr) {
      loc.Stray = i;
      break;
    }
    loc.Cmd = child;
    loc.Path.push_back(i);
    flags = AcceptedFlags(*child);
  }
  return loc;
}

size_t levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Subcommands within two edits of the typed word, or starting with it (both
// ignoring letter case), sorted by name.
std::vector<std::string> suggestions(const Command& c, const std::string& typed) {
  std::string t = ToLowerASCII(typed);
  std::vector<std::string> names;
  for (const auto& child : c.Children()) {
    std::string n = ToLowerASCII(child->Name());
    bool prefix = !t.empty() && n.compare(0, t.size(), t) == 0;
    if (prefix || levenshtein(t, n) <= 2) names.push_back(child->Name());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string unknownCommand(const Command& c, const std::string& typed) {
  std::string msg = "unknown command " + Quote(typed) + " for " + Quote(c.CommandPath());
  std::vector<std::string> names = suggestions(c, typed);
  if (!names.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const std::string& n : names) msg += "\t" + n + "\n";
  }
  return msg;
}

}  // namespace

const Command& Find(const Command& root, const std::vector<std::string>& args) {
  return *locate(root, args).Cmd;
}

Outcome Execute(const Command& root, const std::vector<std::string>& args, Writer& out,
                Writer& err) {
  Outcome o;
  Located loc = locate(root, args);
  const Command& cmd = *loc.Cmd;
  o.Cmd = &cmd;
  auto fail = [&o](std::string message) {
    o.ParseFailed = true;
    o.Error = std::move(message);
    o.ExitCode = 1;
    return o;
  };
  if (&cmd == &root && (!root.Run || root.ExactArgs == 0) && loc.Stray) {
    return fail(unknownCommand(root, args[*loc.Stray]));
  }

  std::vector<std::string> rest;
  for (size_t i = 0, p = 0; i < args.size(); ++i) {
    if (p < loc.Path.size() && loc.Path[p] == i) {
      ++p;
      continue;
    }
    rest.push_back(args[i]);
  }
  auto words = ParseFlags(AcceptedFlags(cmd), rest, o.Flags);
  if (!words) return fail(words.error().Message());
  o.Args = *words;

  if (o.Flags.Bool("help")) {
    out.Write(cmd.HelpText());
    return o;
  }
  // "--" makes every later word an argument: after a command that takes
  // none (a group, or one that runs without arguments) it names no command.
  if (loc.DoubleDash && (!cmd.Run || cmd.ExactArgs == 0)) {
    return fail("\"--\" must follow a command that takes arguments; " + Quote(cmd.CommandPath()) +
                " takes none");
  }
  if (!cmd.InsteadOfArgs.empty() && o.Flags.Bool(cmd.InsteadOfArgs)) {
    if (!words->empty()) {
      return fail("--" + cmd.InsteadOfArgs + " takes the place of the arguments; received " +
                  std::to_string(words->size()));
    }
  } else if (cmd.ExactArgs >= 0 && words->size() != static_cast<size_t>(cmd.ExactArgs)) {
    return fail("accepts " + std::to_string(cmd.ExactArgs) + " arg(s), received " +
                std::to_string(words->size()));
  }
  if (!cmd.Run) {
    // A group runs nothing itself: a word it does not know names no command.
    if (!words->empty()) return fail(unknownCommand(cmd, words->front()));
    out.Write(cmd.HelpText());
    return o;
  }
  Invocation inv{&cmd, std::move(*words), o.Flags};
  o.ExitCode = cmd.Run(inv, out, err);
  return o;
}

}  // namespace velmar::platform::cli
