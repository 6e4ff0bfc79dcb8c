// The command tree itself: names, paths, children, and which flags each
// command accepts (its own, those its ancestors pass down, and help).
#include "platform/cli/cli.h"

#include <set>

namespace velmar::platform::cli {

// Links commands into a tree that owns its children downwards and points back up through plain
// parent pointers, so a command must stay at its address once it has children. Names and paths are
// worked out from Use on each call. The flag functions return copies, built from the command
// outwards, so the closest definition of a name wins.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::string Command::Name() const {
  size_t end = Use.find(' ');
  return end == std::string::npos ? Use : Use.substr(0, end);
}

const Command* Command::Child(const std::string& name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::vector<FlagSpec> OwnFlags(const Command& c) {
  std::vector<FlagSpec> flags;
  std::set<std::string> seen;
  // Local flags go first, so they win over a persistent flag of the same name.
  for (const auto* group : {&c.LocalFlags, &c.PersistentFlags}) {
    for (const FlagSpec& f : *group) {
      if (seen.insert(f.Name).second) flags.push_back(f);
    }
  }
  if (seen.count("help") == 0) {
    flags.push_back(FlagSpec{"help", FlagType::Bool, "false", "help for " + c.Name()});
  }
  return flags;
}

std::vector<FlagSpec> InheritedFlags(const Command& c) {
  std::vector<FlagSpec> flags;
  std::set<std::string> seen;
  // Starting from the command's own names, help included, keeps an ancestor's flag from appearing
  // twice.
  for (const FlagSpec& f : OwnFlags(c)) seen.insert(f.Name);
  for (const Command* a = c.Parent(); a != nullptr; a = a->Parent()) {
    for (const FlagSpec& f : a->PersistentFlags) {
      if (seen.insert(f.Name).second) flags.push_back(f);
    }
  }
  return flags;
}

std::vector<FlagSpec> AcceptedFlags(const Command& c) {
  std::vector<FlagSpec> flags = OwnFlags(c);
  // The list is a temporary that lives until the loop ends, so its elements can be moved out.
  for (FlagSpec& f : InheritedFlags(c)) flags.push_back(std::move(f));
  return flags;
}

}  // namespace velmar::platform::cli
