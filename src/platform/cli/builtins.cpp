// The built-in commands every tree gets: "help [command]" and
// "completion bash|zsh|fish".
#include "platform/cli/cli.h"
#include "platform/quote.h"

namespace velmar::platform::cli {
namespace {

// Builds two subtrees that hang under a root as ordinary commands. Their texts are put together
// when they are added and copy the root's name at that moment, so the root needs its Use set
// before AddBuiltins. The handlers instead climb from the invoked command to the root when they
// run, so help and scripts also cover commands added later.
const Command& rootOf(const Command& c) {
  const Command* r = &c;
  while (r->Parent() != nullptr) r = r->Parent();
  return *r;
}

// A topic in backquotes when it can stand in them, else double-quoted.
std::string topic(const std::string& word) {
  for (char ch : word) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative, fall
    // below 0x20 and force the quoted form.
    unsigned char b = static_cast<unsigned char>(ch);
    if (ch == '`' || (b < 0x20 && ch != '\t') || b == 0x7F) return Quote(word);
  }
  return "`" + word + "`";
}

int runHelp(const Invocation& inv, Writer& out) {
  const Command& root = rootOf(*inv.Cmd);
  const Command* target = &root;
  // Follows the words down from the root; without words the root's own help is printed.
  for (const std::string& word : inv.Args) {
    const Command* next = target->Child(word);
    if (next == nullptr) {
      // Only a first word that matches nothing is an unknown topic. Further down the walk stops at
      // the deepest command found: "help remote zzz" prints the help of remote.
      if (target != &root) break;
      std::string topics;
      for (const std::string& w : inv.Args) topics += (topics.empty() ? "" : " ") + topic(w);
      out.Write("Unknown help topic [" + topics + "]\n" + root.UsageText());
      return 0;
    }
    target = next;
  }
  out.Write(target->HelpText());
  return 0;
}

std::unique_ptr<Command> helpCommand(const std::string& rootName) {
  auto c = std::make_unique<Command>();
  c->Use = "help [command]";
  c->Short = "Help about any command";
  c->Long = "Help provides help for any command in the application.\nType " + rootName +
            " help [path to command] for full details.";
  c->Example = rootName + " help\n" + rootName + " help completion bash";
  c->Run = [](const Invocation& inv, Writer& out, Writer&) { return runHelp(inv, out); };
  return c;
}

std::unique_ptr<Command> shellCommand(const std::string& shell, const std::string& howto,
                                      const std::string& install,
                                      std::string (*script)(const Command&)) {
  auto c = std::make_unique<Command>();
  c->Use = shell;
  c->Short = "Generate the autocompletion script for " + shell;
  c->Long = "Generate the autocompletion script for the " + shell + " shell.\n\n" +
            "To load completions in your current shell session:\n\n\t" + howto + "\n";
  // Makes "completion bash x" fail on its argument count instead of printing a script.
  c->ExactArgs = 0;
  c->Example = howto + "\n" + install;
  // The function pointer is captured by value, as the handler runs long after this call has
  // returned.
  c->Run = [script](const Invocation& inv, Writer& out, Writer&) {
    out.Write(script(rootOf(*inv.Cmd)));
    return 0;
  };
  return c;
}

std::unique_ptr<Command> completionCommand(const std::string& rootName) {
  // Run stays unset, so a bare "completion" prints its help, which leads to the shells.
  auto c = std::make_unique<Command>();
  c->Use = "completion";
  c->Short = "Generate the autocompletion script for the specified shell";
  c->Long = "Generate the autocompletion script for " + rootName +
            " for the specified shell.\nSee each sub-command's help for details on how to use "
            "the generated script.";
  c->Example = "source <(" + rootName + " completion bash)\n" + rootName +
               " completion zsh > \"${fpath[1]}/_" + rootName + "\"\n" + rootName +
               " completion fish > ~/.config/fish/completions/" + rootName + ".fish";
  const std::string& n = rootName;
  c->AddCommand(shellCommand("bash", "source <(" + n + " completion bash)",
                             n + " completion bash > /etc/bash_completion.d/" + n, BashCompletion));
  c->AddCommand(shellCommand("zsh", "source <(" + n + " completion zsh)",
                             n + " completion zsh > \"${fpath[1]}/_" + n + "\"", ZshCompletion));
  c->AddCommand(shellCommand("fish", n + " completion fish | source",
                             n + " completion fish > ~/.config/fish/completions/" + n + ".fish",
                             FishCompletion));
  return c;
}

}  // namespace

void AddBuiltins(Command& root) {
  // A root's own "help" or "completion" is kept, and a second call adds nothing.
  if (root.Child("help") == nullptr) root.AddCommand(helpCommand(root.Name()));
  if (root.Child("completion") == nullptr) root.AddCommand(completionCommand(root.Name()));
}

}  // namespace velmar::platform::cli
