// The shared credentials file written by the companion tool braxlund; read only.
#pragma once

#include <cstddef>
#include <string>

#include "platform/env.h"
#include "platform/error.h"

namespace velmar::auth {

struct Credentials {
  std::string Token;
  std::string UserID;
  std::string Endpoint;
};

// Largest credentials file that Load reads; a token needs far less.
inline constexpr std::size_t kMaxCredentialsBytes = std::size_t{1} << 20;

// The cause inside Load's error when the credentials file does not exist.
const platform::Error& ErrNoCredentials();

// Details of Load's errors, for callers that word them: the file that does
// not exist, or the file whose content or kind is wrong and why.
struct MissingFile {
  std::string Path;
};
struct DamagedFile {
  std::string Path;
  std::string Cause;
};

// Reads <config dir>/credentials.json. The config dir is BRAXLUND_CONFIG_DIR
// when non-empty, else $HOME/.braxlund. Errors: HOME not defined; the
// operating system's read error naming the path; "<path>: " and
// ErrNoCredentials() with a MissingFile detail; or "<path>: " and the cause
// with a DamagedFile detail, for content that does not decode, for a path
// that is not a regular file after following links (a FIFO, a device), for
// a file larger than kMaxCredentialsBytes, or for a token with control
// characters (other than tab), which no request header can carry.
platform::Result<Credentials> Load(const platform::Environment& env);

// Lexical clean-up of a slash-separated path: repeated slashes collapse, "."
// elements go, ".." removes the element before it (kept at the start of a
// relative path, dropped at the root), no trailing slash; "" gives ".".
std::string cleanPath(const std::string& path);
// BRAXLUND_CONFIG_DIR unchanged when non-empty, else $HOME/.braxlund cleaned;
// fails with "$HOME is not defined" when HOME is unset or empty.
platform::Result<std::string> configDir(const platform::Environment& env);
// The config dir joined with credentials.json, cleaned.
platform::Result<std::string> CredentialsPath(const platform::Environment& env);

}  // namespace velmar::auth
