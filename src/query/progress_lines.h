// A query's progress as the lines it prints on stderr: one line per phase
// that grows a dot per progress event, one line per kept evidence fragment,
// and the job id once the service names it. The text is collected while the
// events of one network read are handled and written in one piece after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "jobs/progress.h"
#include "outcome/clean_text.h"
#include "outcome/note.h"
#include "platform/writer.h"

namespace velmar::query {

// Text for one writer, collected and written in pieces: a stream of small
// events costs one write per network read instead of one per line. Each
// piece is one Write of whole lines (and the open progress line), so the
// lines of other threads on the same writer never land inside one.
class StderrBatch {
 public:
  explicit StderrBatch(platform::Writer& w) : w_(w) {}
  ~StderrBatch() { Flush(); }
  StderrBatch(const StderrBatch&) = delete;
  StderrBatch& operator=(const StderrBatch&) = delete;

  std::string& Text() { return text_; }
  // Appends the note line of text.
  void Note(const outcome::CleanText& text) { outcome::AppendNote(&text_, text); }
  // Appends the note line "<label><n>" without temporaries; writes the text
  // out once it is large.
  void NoteCount(std::string_view label, size_t n);
  void Flush();

 private:
  static constexpr size_t kFlushAt = size_t{64} * 1024;
  platform::Writer& w_;
  std::string text_;
};

class ProgressLines : public jobs::ProgressSink {
 public:
  explicit ProgressLines(StderrBatch& out) : out_(out) {}

  void Report(const jobs::Progress& p) override;
  // Ends an open progress line in the text, so that another line can follow.
  void EndLine();
  // Ends an open progress line and writes the text out: before a line of
  // another writer (a debug line) goes out, and when the stream is over.
  void Close();

 private:
  StderrBatch& out_;
  std::string phase_;  // the received phase of the open progress line; empty: none
};

}  // namespace velmar::query
