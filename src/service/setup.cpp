// Credentials, endpoint and client for the query and result commands.
#include "service/setup.h"

#include <algorithm>

#include "auth/credentials.h"
#include "client/trace.h"
#include "outcome/secrets.h"
#include "service/classify.h"
#include "service/endpoint.h"

namespace velmar::service {

platform::Result<auth::Credentials> LoadCredentials(const platform::Environment& env,
                                                    DebugTrace debug) {
  auto creds = auth::Load(env);
  // Comes before the debug check, so the token is registered for masking even when debug is off,
  // and before any line is traced.
  if (creds) outcome::RememberSecret(creds->Token);
  if (!debug.On()) return creds;
  auto path = auth::CredentialsPath(env);
  // When the path itself cannot be worked out, the error's message takes its place in the debug
  // line.
  const std::string where = path ? *path : path.error().Message();
  if (creds) {
    // The three branches keep a missing file apart from one that could not be loaded; the caller
    // gets the same creds in each case.
    debug.Line("credentials: read " + where);
  } else if (creds.error().Is(auth::ErrNoCredentials())) {
    debug.Line("credentials: " + where + " does not exist");
  } else {
    debug.Line("credentials: could not load " + where);
  }
  return creds;
}

std::string TracedEndpoint(const std::string& server, const platform::Environment& env,
                           DebugTrace debug) {
  ResolvedEndpoint e = resolveEndpoint(server, env);
  // Every URL a request may carry: the server's, and each proxy variable
  // libcurl reads (any of them, whatever the scheme).
  outcome::RememberURLPassword(e.URL);
  // Both spellings of each name are covered, since either may hold a proxy URL with a password.
  // This loop has to stay ahead of the debug line below.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    outcome::RememberURLPassword(env.Value(name));
  }
  // Only the traced text is redacted; the caller gets the full URL, which the client needs to
  // connect.
  debug.Line("endpoint: " + client::RedactURL(e.URL) + " (from " + e.Origin + ")");
  return e.URL;
}

// Exactly one of the two members is set on return. Credentials come first, so when they fail to
// load the endpoint is neither traced nor checked.
ClientSetup newQueryClient(const std::string& command, std::chrono::milliseconds dial,
                           const std::string& server, const platform::Environment& env,
                           DebugTrace debug) {
  auto creds = LoadCredentials(env, debug);
  if (!creds) return {nullptr, CredentialsFailure(command, creds.error())};
  std::string endpoint = TracedEndpoint(server, env, debug);
  // Tracing has already happened, so with debug on a refused endpoint still shows where it came
  // from.
  if (auto ok = CheckEndpoint(endpoint); !ok) {
    return {nullptr, outcome::BadRequest(command, ok.error().Message())};
  }
  auto c = client::Client::New(endpoint, creds->Token, client::LimitsFor(dial), env);
  // Set before the client is handed over, so its first request is traced too.
  c->Trace = debug.Sink();
  return {std::move(c), std::nullopt};
}

}  // namespace velmar::service
