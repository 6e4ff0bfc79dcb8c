// What a command did, as one value: success with its document, or a failure
// with its category and payload. Commands return it; only the printer turns
// it into output, and the exit code comes from the category table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velmar::outcome {

// Every category a failure can carry under "error".
enum class ErrorCategory {
  BadRequest,
  Network,
  Unauthorized,
  Forbidden,
  ServerError,
  CredentialsMissing,
  CredentialsError,
  QueryFailed,
  Aborted,
  StreamDisconnected,
  ResultUnavailable,
  ResultNotReady,
  NotFound,
  Interrupted,
  OutputEncodeFailed,
};

// One row of the category table.
struct CategoryRow {
  ErrorCategory Category;
  const char* Name;  // the value of the "error" key
  int ExitCode;      // for Interrupted, that after SIGINT; 128 + the signal in general
  bool Recoverable;  // whether trying again (or the resume command) can help
  const char* Meaning;
};

// The table, one row per category in declaration order, which is also the
// order the manual lists them in.
const std::vector<CategoryRow>& CategoryTable();
const CategoryRow& Row(ErrorCategory c);

// A failure reported as the error envelope.
struct AgentError {
  std::string Command{};
  ErrorCategory Category = ErrorCategory::BadRequest;
  std::optional<std::string> ResumeCommand{};
  std::string Instruction{};
  // Readable form: "[velmar] <Command> <Readable>" when set, else the
  // instruction; then Usage, when not empty.
  std::optional<std::string> Readable{};
  std::string Usage{};
  // The same request would fail the same way (a reply past a bound of the
  // client), so whatever reads the job again ends on it instead.
  bool Persistent = false;
  // The service answered 429 or 503: it asks to be read again later, which
  // whatever polls the job takes as a reason to wait.
  bool RateLimited = false;
};

// The result of a job: its evidences and statistics, raw. Both are members of
// a job record or result event that the JSON check accepted whole, which the
// printer relies on.
struct ResultDocument {
  std::string JobID{};
  std::string_view Evidences{};
  std::string_view Stats{};
};

// What a job had shown when it stopped being followed, and the way to fetch
// the rest: shared by every outcome that carries evidence so far.
struct EvidenceSoFar {
  std::string JobID{};           // empty: none known
  std::string_view Evidences{};  // a JSON array, raw; empty: none
  size_t Dropped = 0;            // evidence fragments not kept (past the budget)
  std::optional<std::string> ResumeCommand{};
};

// A query whose caller stopped waiting while its job runs on: the evidence
// so far and how to fetch the rest. A success.
struct StillRunning {
  EvidenceSoFar SoFar{};
  std::string Instruction{};
  std::string Command = "query";
  std::string Ticker{};                // shown when not empty
  std::optional<int64_t> WaitedSec{};  // how long the call waited; shown when known
};

// Text for stdout as it stands, in either mode (the login URL, the version).
struct PlainText {
  std::string Text{};
};

// The evidence a broken or interrupted stream left, with the way to the job.
struct PartialResult {
  ErrorCategory Category = ErrorCategory::StreamDisconnected;
  EvidenceSoFar SoFar{};
  std::string Instruction{};
  std::string Readable{};  // opens the readable summary line, before the count
  std::string Command = "query";
};

// An error event of the stream, with the fragments kept until then.
struct StreamError {
  bool Aborted = false;   // "aborted", else "query_failed"
  std::string Message{};  // as the service sent it
  EvidenceSoFar SoFar{};
  size_t Partial = 0;  // fragments kept
};

// A job that ended "aborted" or "error".
struct TerminalJob {
  std::string Command{};
  std::string Status{};
  std::string JobID{};
  std::string Message{};  // as the service sent it
  std::string_view Evidences{};
};

// A query that was left to run on at the service once its job was known. A
// success.
struct Detached {
  std::string JobID{};
  std::optional<std::string> ResumeCommand{};
};

class Outcome {
 public:
  using Payload = std::variant<ResultDocument, StillRunning, PlainText, AgentError, PartialResult,
                               StreamError, TerminalJob, Detached>;

  // From any payload.
  template <class P, class = std::enable_if_t<std::is_constructible_v<Payload, P&&>>>
  Outcome(P&& p) : Doc(std::forward<P>(p)) {}  // NOLINT(google-explicit-constructor)

  Payload Doc;
  // The signal that interrupted the work; 0: none.
  int Signal = 0;
  // Owns the bytes that the payload's views (evidences, statistics) point
  // into; null only while they are empty. The printer checks it in debug
  // builds.
  std::shared_ptr<const void> Keep;
  // The Keep of views into static text, which lives as long as the program.
  static std::shared_ptr<const void> StaticText();

  // The failure's category; nullopt for a success. The one place where a
  // payload's category is worked out: the printer and the exit code read it.
  std::optional<ErrorCategory> Category() const;
  // Whether a view of the payload is not empty.
  bool HasViews() const;
  // 0 for a success; otherwise the category's, or 128 plus the signal.
  int ExitCode() const;
};

}  // namespace velmar::outcome
