// Velmar's own note lines on stderr.
#include "outcome/note.h"

namespace velmar::outcome {

void AppendNote(std::string* out, const CleanText& text) {
  out->append(kNotePrefix).append(text.Str()).push_back('\n');
}

void Note(platform::Writer& w, const CleanText& text) {
  std::string line;
  line.reserve(kNotePrefix.size() + text.size() + 1);
  AppendNote(&line, text);
  w.Write(line);
}

void Notes(platform::Writer& w, std::initializer_list<CleanText> lines) {
  std::string text;
  for (const CleanText& line : lines) AppendNote(&text, line);
  w.Write(text);
}

void DebugNote(platform::Writer& w, const CleanText& text) {
  constexpr std::string_view kDebug = "debug: ";
  std::string line;
  line.reserve(kNotePrefix.size() + kDebug.size() + text.size() + 1);
  line.append(kNotePrefix).append(kDebug).append(text.Str()).push_back('\n');
  w.Write(line);
}

}  // namespace velmar::outcome
