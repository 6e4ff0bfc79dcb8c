// The query command: validation and request body, the streaming query with
// its idle watchdog and progress display, and the resolution of the stream's
// outcome into one output and an exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/client/http_client.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/writer.h"

namespace velmar::cmd {

// Per-query settings, built by the handler and read by every step.
struct queryDeps {
  platform::Writer* out = nullptr;  // results and JSON documents
  platform::Writer* err = nullptr;  // progress and diagnostics
  bool jsonMode = false;
  std::string ticker;    // trimmed
  std::string question;  // unchanged
  std::string asof;
  std::string rangeStr;
  bool strict = false;
  int64_t dialSec = 30;
  int64_t idleSec = 60;
  client::Client* client = nullptr;
};

// What the events of one stream brought.
struct streamOutcome {
  std::string jobID;
  bool gotResult = false;
  std::string evidences;  // raw, from the result event
  std::string stats;      // raw, from the result event
  std::vector<std::string> partial;  // raw evidence fragments in arrival order
  std::string streamErr;
  bool aborted = false;
  bool sawEvent = false;
};

// A job fetched after a broken stream.
struct recoveredJob {
  std::string status;
  std::string message;
  std::string evidences;
  std::string stats;
};

bool validTicker(const std::string& ticker);
int badTickerErr(platform::Writer& out, platform::Writer& err, bool jsonMode,
                 const std::string& command);
int badTimeoutErr(platform::Writer& out, platform::Writer& err, bool jsonMode,
                  const std::string& command);
// start and end of "start..end", each trimmed; nullopt unless exactly two
// non-empty parts.
std::optional<std::pair<std::string, std::string>> parseRange(const std::string& rangeStr);
platform::Result<platform::json::Value> buildQueryBody(const std::string& question,
                                                       const std::string& asof,
                                                       const std::string& rangeStr, bool strict);

int runQuery(const queryDeps& deps);
std::pair<streamOutcome, platform::Result<void>> streamQuery(const platform::json::Value& body,
                                                             const queryDeps& deps);

int recoverOrPartial(const streamOutcome& o, const queryDeps& deps);
std::optional<recoveredJob> tryRecoverJob(client::Client& c, const std::string& ticker,
                                          const std::string& jobID);
int emitPartialResult(const std::string& jobID, const std::string& evidences,
                      const queryDeps& deps);
int emitQueryStreamError(const streamOutcome& o, const queryDeps& deps);
std::string assembleArray(const std::vector<std::string>& fragments);
int64_t countArray(const std::string& raw);

// A reply decoder that accepts one JSON value and keeps its bytes in dst.
client::Decoder rawJSON(std::string* dst);

// Seconds from a flag as milliseconds, capped far beyond any real wait so
// that huge values cannot overflow.
std::chrono::milliseconds secondsToMs(int64_t sec);

// "/tickers/<ticker>/query/jobs/<jobID>", both escaped as path segments.
std::string jobPath(const std::string& ticker, const std::string& jobID);

}  // namespace velmar::cmd
