// The manual page of a command tree in roff: the same texts as --help, laid
// out in the sections man readers expect, with every text escaped for roff.
#include "platform/cli/man.h"

#include <algorithm>

#include "platform/unicode.h"
#include "platform/utf8.h"

namespace velmar::platform::cli {
namespace {

std::vector<const Command*> sortedChildren(const Command& c) {
  std::vector<const Command*> out;
  for (const auto& child : c.Children()) out.push_back(child.get());
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

// The words of a use line after the command's name: "<question>".
std::string useArgs(const Command& c) {
  size_t space = c.Use.find(' ');
  return space == std::string::npos ? "" : c.Use.substr(space + 1);
}

// A filled line with a break point after each such character, except before
// closing punctuation.
std::string withBreakPoints(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    Rune r = DecodeRune(line.substr(i));
    out.append(line.substr(i, r.Length));
    i += r.Length;
    bool closes = i < line.size() && ClosesText(DecodeRune(line.substr(i)).CodePoint);
    if (r.Valid && BreaksAnywhere(r.CodePoint) && !closes) out += "\\:";
  }
  return out;
}

bool isHelpFlag(const FlagSpec& f) { return f.Name == "help" && f.Type == FlagType::Bool; }

std::string flagTerm(const FlagSpec& f) {
  std::string term =
      "\\fB" + std::string(isHelpFlag(f) ? "\\-h, " : "") + "\\-\\-" + RoffEscape(f.Name) + "\\fR";
  if (f.Type == FlagType::String) term += " \\fIstring\\fR";
  if (f.Type == FlagType::Int) term += " \\fIint\\fR";
  return term;
}

std::string flagEntries(std::vector<FlagSpec> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const FlagSpec& a, const FlagSpec& b) { return a.Name < b.Name; });
  std::string s;
  for (const FlagSpec& f : flags) {
    s += ".TP\n" + flagTerm(f) + "\n" + RoffParagraphs(f.Help + DefaultNote(f), ".IP");
  }
  return s;
}

std::string synopsis(const Command& c) {
  std::string s;
  if (c.Run || c.Children().empty()) {
    s += "\\fB" + RoffEscape(c.CommandPath()) + "\\fR [\\fIflags\\fR]";
    std::string args = useArgs(c);
    if (!args.empty()) s += " \\fI" + RoffEscape(args) + "\\fR";
    s += "\n.br\n";
  }
  for (const Command* child : sortedChildren(c)) s += synopsis(*child);
  return s;
}

std::string commands(const Command& c) {
  std::string s;
  for (const Command* child : sortedChildren(c)) {
    std::string title = child->CommandPath();
    std::string args = useArgs(*child);
    if (!args.empty()) title += " " + args;
    s += ".SS \"" + RoffEscape(title) + "\"\n";
    s += RoffParagraphs(child->Long.empty() ? child->Short : child->Long, ".PP");
    std::vector<FlagSpec> flags;
    for (const FlagSpec& f : OwnFlags(*child)) {
      if (!isHelpFlag(f)) flags.push_back(f);
    }
    s += flagEntries(flags);
    s += commands(*child);
  }
  return s;
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char ch : text) {
    if (lineStart && ch == '.') out += "\\&";
    lineStart = ch == '\n';
    switch (ch) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '"':
        out += "\\(dq";
        break;
      case '\t':
        out += ' ';
        break;
      case '\n':
        out += ch;
        break;
      default:
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) out += ch;
    }
  }
  return out;
}

std::string RoffParagraphs(std::string_view text, std::string_view breakMacro) {
  std::string out;
  bool pending = false;  // a blank line separates what follows
  bool literal = false;  // inside an indented block
  auto closeLiteral = [&] {
    if (literal) out += ".fi\n.RE\n";
    literal = false;
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
      pending = !out.empty();
      continue;
    }
    size_t last = line.find_last_not_of(" \t\r");
    bool isLiteral = line[0] == '\t';
    if (pending || literal != isLiteral) closeLiteral();
    if (pending) out += std::string(breakMacro) + "\n";
    pending = false;
    if (isLiteral && !literal) out += ".RS 4\n.nf\n";
    literal = isLiteral;
    std::string escaped = RoffEscape(line.substr(first, last - first + 1));
    out += (literal ? escaped : withBreakPoints(escaped)) + "\n";
  }
  closeLiteral();
  return out;
}

std::string ManPage(const Command& root, const ManPageInfo& info) {
  std::string name = root.Name();
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  std::string s = ".\\\" -*- coding: UTF-8 -*-\n";
  s += ".\\\" Generated from the command table of " + name + "; do not edit.\n";
  s += ".TH \"" + RoffEscape(upper) + "\" \"1\" \"" + RoffEscape(info.Date) + "\" \"" +
       RoffEscape(info.Source) + "\" \"" + RoffEscape(info.Manual) + "\"\n";
  // Left-aligned and unhyphenated: lines of East Asian text have no blanks to
  // stretch, and command names must not be split.
  s += ".ad l\n.nh\n";
  s += ".SH NAME\n" + RoffEscape(name) + " \\- " + RoffEscape(root.Short) + "\n";
  s += ".SH SYNOPSIS\n" + synopsis(root);
  s += ".SH DESCRIPTION\n" + RoffParagraphs(root.Long.empty() ? root.Short : root.Long, ".PP");
  s += ".SH COMMANDS\n" + commands(root);
  s += ".SH \"GLOBAL FLAGS\"\n" + flagEntries(OwnFlags(root));
  for (const ManSection& sec : info.Sections) {
    s += ".SH \"" + RoffEscape(sec.Title) + "\"\n" + RoffParagraphs(sec.Text, ".PP");
    for (const ManEntry& e : sec.Entries) {
      s += ".TP\n\\fB" + RoffEscape(e.Term) + "\\fR\n" + RoffParagraphs(e.Text, ".IP");
    }
  }
  return s;
}

}  // namespace velmar::platform::cli
