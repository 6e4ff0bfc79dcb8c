// The one home of velmar's own notes on stderr: each is a line
// "[velmar] <text>" (or "[velmar] debug: <text>" for the debug trace) whose
// text is clean.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "outcome/clean_text.h"
#include "platform/writer.h"

namespace velmar::outcome {

// What starts every note line. For text that draws a note line piece by
// piece (a phase line that dots grow on); a whole line goes through the
// functions below.
inline constexpr std::string_view kNotePrefix = "[velmar] ";

// Writes "[velmar] <text>\n" in one Write.
void Note(platform::Writer& w, const CleanText& text);
// Writes the lines, each "[velmar] <line>\n", in one Write.
void Notes(platform::Writer& w, std::initializer_list<CleanText> lines);
// Writes "[velmar] debug: <text>\n" in one Write.
void DebugNote(platform::Writer& w, const CleanText& text);
// Appends "[velmar] <text>\n" to *out, for notes gathered with other text
// and written with it.
void AppendNote(std::string* out, const CleanText& text);

}  // namespace velmar::outcome
