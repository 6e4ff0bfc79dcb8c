// Help and usage text: the usage lines, the subcommand list and the flag
// tables, with columns aligned by display width (wide CJK characters count 2).
#include <algorithm>

#include "platform/cli/cli.h"
#include "platform/quote.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace velmar::platform::cli {
namespace {

// Builds a command's usage and help texts as strings. UsageText joins the usage lines, the
// subcommand list and the flag tables, and table lays out the last two from Rows; HelpText puts
// the description in front of that and the examples behind it. Sorting is done on copies, so the
// command keeps its own order of children and flags.
struct Row {
  std::string Left;
  std::string Right;
};

// Left column padded to the widest entry, a gap, then the right column; lines
// after the first in the right column are indented to stay in it.
std::string table(const std::vector<Row>& rows, size_t gap) {
  size_t width = 0;
  for (const Row& r : rows) width = std::max(width, DisplayWidth(r.Left));
  std::string indent(width + gap, ' ');
  std::string out;
  for (const Row& r : rows) {
    out += r.Left;
    // width is the maximum of the same measure, so the count never drops below gap. A row without
    // right text gets no padding and so no trailing blanks.
    if (!r.Right.empty()) out += std::string(width + gap - DisplayWidth(r.Left), ' ');
    for (char c : r.Right) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += '\n';
  }
  return out;
}

std::string flagTable(std::vector<FlagSpec> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const FlagSpec& a, const FlagSpec& b) { return a.Name < b.Name; });
  std::vector<Row> rows;
  for (const FlagSpec& f : flags) {
    Row r;
    // Both prefixes are eight columns wide, which lines up the long names with and without "-h".
    r.Left = (f.Name == "help" && f.Type == FlagType::Bool ? "  -h, --" : "      --") + f.Name;
    r.Right = f.Help + DefaultNote(f);
    if (f.Type == FlagType::String) r.Left += " string";
    if (f.Type == FlagType::Int) r.Left += " int";
    rows.push_back(std::move(r));
  }
  return table(rows, 3);
}

std::string useLine(const Command& c) {
  // Use already starts with the command's own name, so only the parent's path goes in front.
  std::string line = c.Parent() ? c.Parent()->CommandPath() + " " + c.Use : c.Use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

}  // namespace

std::string DefaultNote(const FlagSpec& f) {
  switch (f.Type) {
    case FlagType::String:
      return f.Default.empty() ? "" : " (default " + Quote(f.Default) + ")";
    case FlagType::Int:
      // Text made only of signs and zeros, such as "0", counts as no default worth showing; "10"
      // is shown because of its 1.
      if (f.Default.empty() || f.Default.find_first_not_of("+-0") == std::string::npos) return "";
      return " (default " + f.Default + ")";
    case FlagType::Bool:
      return f.Default == "true" ? " (default true)" : "";
  }
  return "";
}

std::string Command::UsageText() const {
  bool hasChildren = !children_.empty();
  std::string s = "Usage:\n";
  // A command with neither handler nor children still gets this line, or "Usage:" would stand
  // empty.
  if (Run || !hasChildren) s += "  " + useLine(*this) + "\n";
  if (hasChildren) s += "  " + CommandPath() + " [command]\n";
  if (hasChildren) {
    std::vector<const Command*> sorted;
    sorted.reserve(children_.size());
    for (const auto& c : children_) sorted.push_back(c.get());
    std::sort(sorted.begin(), sorted.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    std::vector<Row> rows;
    rows.reserve(sorted.size());
    for (const Command* c : sorted) rows.push_back({"  " + c->Name(), c->Short});
    s += "\nAvailable Commands:\n" + table(rows, 2);
  }
  s += "\nFlags:\n" + flagTable(OwnFlags(*this));
  std::vector<FlagSpec> inherited = InheritedFlags(*this);
  if (!inherited.empty()) s += "\nGlobal Flags:\n" + flagTable(inherited);
  if (hasChildren) {
    s += "\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.\n";
  }
  return s;
}

std::string Command::HelpText() const {
  std::string text = Long.empty() ? Short : Long;
  // Trailing blanks go first, so exactly one blank line separates the description from the usage.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
    text.pop_back();
  }
  std::string help = text.empty() ? UsageText() : text + "\n\n" + UsageText();
  if (Example.empty()) return help;
  help += "\nExamples:\n";
  for (const std::string& line : Split(Example, "\n")) {
    // Empty pieces are skipped, so a line feed at the end of Example adds no line of blanks.
    if (!line.empty()) help += "  " + line + "\n";
  }
  return help;
}

}  // namespace velmar::platform::cli
