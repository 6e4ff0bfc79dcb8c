// The streaming part of a query: what the events of one stream brought.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/json/json.h"
#include "query/kept_fragments.h"
#include "query/query.h"

namespace velmar::query {

// What the events of one stream brought.
struct StreamOutcome {
  std::string JobID;
  bool GotResult = false;
  std::unique_ptr<const std::string> ResultEvent;  // the result event's data
  std::string_view Evidences;                      // raw, a view into *ResultEvent
  std::string_view Stats;                          // raw, a view into *ResultEvent
  platform::MemoryShare ResultShare;               // what *ResultEvent holds of the budget
  // A result event came but could not be held within the budget: about its
  // size in bytes (0: none such). The job is then fetched instead.
  size_t ResultNotHeld = 0;
  KeptFragments Partial;  // raw evidence fragments in arrival order
  std::string StreamErr;
  bool Aborted = false;
  bool SawEvent = false;
  bool IdleAborted = false;  // the idle watchdog cancelled the stream
  int InterruptedBy = 0;     // the signal that interrupted the stream; 0: none
};

// Posts body to the ticker's stream endpoint, shows progress on deps.Err and
// collects the events until the stream ends, breaks, falls silent for
// deps.Input.IdleSec or wait is cancelled; the stream runs on a child of wait.
// Returns the outcome with the error that ended the stream.
std::pair<StreamOutcome, platform::Result<void>> streamQuery(const platform::json::Value& body,
                                                             const QueryDeps& deps,
                                                             platform::Cancellation& wait);

}  // namespace velmar::query
