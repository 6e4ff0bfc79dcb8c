// A job's evidences and statistics as the result JSON document or readable
// text; the printer's helpers for every output that shows evidence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/writer.h"

namespace velmar::outcome {

struct EvidenceItem {
  int64_t ID = 0;
  std::string Quote;
  std::string DocID;
  std::string Title;
  std::string CanonicalURL;
  std::vector<int64_t> LineRange;
  std::string ObservedAt;  // empty: null, missing or empty
  std::string EvidenceTier;
  std::string Context;
};

struct RunStats {
  int64_t ToolCalls = 0;
  int64_t LLMCalls = 0;
  int64_t ElapsedMs = 0;
  std::vector<std::string> SearchTools;
  bool EmbeddingUnavailable = false;
};

// Stand-ins for empty fragments.
inline const std::string kEmptyArray = "[]";
inline const std::string kEmptyObject = "{}";

// What the caller knows of the fragments it hands over: Checked when they
// are members of a text that the JSON check accepted whole (a job record or
// a result event), which spares the JSON document a pass of its own over
// them before it is written.
enum class Fragments { Unchecked, Checked };

// The result JSON document (jsonMode) or the evidence list and statistics
// line. Large outputs go out in pieces of whole lines as they are made.
void renderResultTo(platform::Writer& out, bool jsonMode, const std::string& jobID,
                    std::string_view evidences, std::string_view stats,
                    Fragments known = Fragments::Unchecked);
// The list is decoded and written one element at a time; a fragment that is
// not a list of evidence records is written as cleaned text instead.
void renderEvidencesHuman(platform::Writer& w, std::string_view evidences);
void renderStatsHuman(platform::Writer& w, std::string_view stats);

// The number of elements of a JSON array; 0 for anything else.
int64_t CountArray(std::string_view raw);

}  // namespace velmar::outcome
