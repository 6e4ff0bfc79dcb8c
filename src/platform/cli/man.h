// Manual pages in roff (the man macros) for a command tree: name, synopsis,
// description, every command with its flags, the global flags, then the
// program's own sections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/cli.h"

namespace velmar::platform::cli {

// One tagged paragraph: a term in bold and its text.
struct ManEntry {
  std::string Term;
  std::string Text;
};

// A section after the command tree's own: an optional text, then entries.
struct ManSection {
  std::string Title;  // "ENVIRONMENT"
  std::string Text;
  std::vector<ManEntry> Entries;
};

struct ManPageInfo {
  std::string Date;    // "2026-12-17"
  std::string Source;  // "velmar v0.3.0"
  std::string Manual;  // "User Commands"
  std::vector<ManSection> Sections;
};

// Text made safe for a roff text line or macro argument: backslashes, hyphens,
// quotes, apostrophes and grave accents become escapes, a line that would
// start with a control character gets \& in front, other control characters
// (line feeds aside) are dropped. UTF-8 text passes through unchanged.
std::string RoffEscape(std::string_view text);

// Text as roff paragraphs: blank lines separate them (breakMacro, ".PP" or
// ".IP" inside a tagged paragraph), lines that start with a tab are kept as
// they stand in an indented block, other lines are filled, with a break point
// (\\:) after each East Asian character, since such text has no blanks.
std::string RoffParagraphs(std::string_view text, std::string_view breakMacro);

// The page for the tree under root in section 1.
std::string ManPage(const Command& root, const ManPageInfo& info);

}  // namespace velmar::platform::cli
