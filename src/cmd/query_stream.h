// The streaming part of a query: what the events of one stream brought.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/kept_fragments.h"
#include "cmd/query.h"
#include "platform/error.h"
#include "platform/json/json.h"

namespace velmar::cmd {

// What the events of one stream brought.
struct StreamOutcome {
  std::string jobID;
  bool gotResult = false;
  std::unique_ptr<const std::string> resultEvent;  // the result event's data
  std::string_view evidences;                      // raw, a view into *resultEvent
  std::string_view stats;                          // raw, a view into *resultEvent
  KeptFragments partial;                           // raw evidence fragments in arrival order
  std::string streamErr;
  bool aborted = false;
  bool sawEvent = false;
  bool idleAborted = false;  // the idle watchdog cancelled the stream
  int interruptedBy = 0;     // the signal that interrupted the stream; 0: none
};

// The signal's name as a user knows it: "SIGINT", "SIGTERM" or "signal <n>".
std::string signalName(int signo);

// Posts body to the ticker's stream endpoint, shows progress on deps.err and
// collects the events until the stream ends, breaks or falls silent for
// deps.idleSec. Returns the outcome with the error that ended the stream.
std::pair<StreamOutcome, platform::Result<void>> streamQuery(const platform::json::Value& body,
                                                             const QueryDeps& deps);

}  // namespace velmar::cmd
