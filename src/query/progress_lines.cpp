// The stderr lines of a query's progress.
#include "query/progress_lines.h"

#include <charconv>

#include "outcome/sanitize.h"

namespace velmar::query {

void StderrBatch::NoteCount(std::string_view label, size_t n) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  text_.append(outcome::kNotePrefix).append(label);
  text_.append(digits, r.ptr);
  text_.push_back('\n');
  if (text_.size() >= kFlushAt) Flush();
}

void StderrBatch::Flush() {
  if (text_.empty()) return;
  w_.Write(text_);
  text_.clear();
}

void ProgressLines::Report(const jobs::Progress& p) {
  std::string& text = out_.Text();
  switch (p.What) {
    case jobs::Progress::Kind::Accepted:
      out_.Note(outcome::CleanText::Own("job_id: ") + outcome::SanitizeDetail(p.JobID));
      return;
    case jobs::Progress::Kind::Phase:
      // Phases are told apart as received: two that read the same once
      // cleaned are still two lines, and one of control characters alone
      // opens a line of its own.
      if (p.Received != phase_) {
        if (!phase_.empty()) text += '\n';
        text.append(outcome::kNotePrefix).append(p.Phase);
        if (!p.Note.empty()) text.append(" (").append(p.Note).push_back(')');
        phase_ = p.Received;
      }
      text += '.';
      return;
    case jobs::Progress::Kind::Evidence:
      EndLine();
      out_.NoteCount("  evidence: ", p.Evidences);
      return;
    case jobs::Progress::Kind::Recovering:
    case jobs::Progress::Kind::Waiting:
      return;
  }
}

void ProgressLines::EndLine() {
  if (!phase_.empty()) out_.Text() += '\n';
  phase_.clear();
}

void ProgressLines::Close() {
  EndLine();
  out_.Flush();
}

}  // namespace velmar::query
