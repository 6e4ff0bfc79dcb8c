// Failure classification: what went wrong, worded once as an envelope. A
// failed request by its HTTP status (0 when it failed without one), local
// checks, usage errors and credentials that could not be loaded.
#pragma once

#include <optional>
#include <string>

#include "outcome/outcome.h"
#include "platform/error.h"

namespace velmar::service {

// The envelope for a failed request of command by status (0: no status),
// with detail (already cleaned) in its instruction; resumeCommand is used
// only for the network category.
outcome::AgentError classifyAuthOutcome(const std::string& command, int status,
                                        const std::string& detail,
                                        const std::optional<std::string>& resumeCommand);
outcome::AgentError ClassifyLogin(int status, const std::string& detail);
outcome::AgentError ClassifyQuery(const std::string& command, int status,
                                  const std::string& detail);

// A reply past the client's bound (what names it as the sentence has it,
// " job 记录" or "登录回复"): a persistent "server_error" naming the bound,
// for trying again brings the same reply; nullopt for any other failure.
std::optional<outcome::AgentError> ReplyTooLarge(const std::string& command,
                                                 const std::string& what, const platform::Error& e);

// A failed request of the query or result command: a reply past the
// client's bound as a persistent "server_error" naming the bound, a status
// error by its status and the service's detail, anything else as a network
// failure with the error's message; both cleaned.
outcome::AgentError ClassifyRequest(const std::string& command, const platform::Error& e);

// Credentials that could not be loaded: the missing-file category, naming
// the file that was looked for, or "credentials_error" with the store's
// cause worded.
outcome::AgentError CredentialsFailure(const std::string& command, const platform::Error& err);

// The store's cause of a failed load, worded for the user (not cleaned).
std::string CredentialsCause(const platform::Error& err);

}  // namespace velmar::service
