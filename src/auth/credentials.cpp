// Locating and loading the shared credentials file that braxlund writes. The
// file is only read; nothing here creates, changes or caches it.
#include "auth/credentials.h"

#include <cstring>
#include <vector>

#include "platform/json/json.h"
#include "platform/whole_file.h"

namespace velmar::auth {
namespace {

using platform::Error;
using platform::Result;

// "<op> <path>: <reason>" with the system's reason, first letter lower-cased.
Error systemError(const std::string& op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return Error(op + " " + path + ": " + reason);
}

Error damaged(const std::string& path, const Error& cause) {
  return Error::Wrap(path + ": ", cause, DamagedFile{path, cause.Message()});
}

// The whole file; ErrNoCredentials() when it does not exist. Only a regular
// file (after following links) of at most kMaxCredentialsBytes is read, and
// the open never blocks, so a FIFO, a device or a huge file is reported as
// damaged at once instead of hanging or filling memory.
Result<std::string> readWhole(const std::string& path) {
  auto data = platform::ReadWholeFile(path, kMaxCredentialsBytes);
  if (!data) {
    const auto* f = data.error().As<platform::FileReadFailure>();
    if (f == nullptr) return data.error();
    switch (f->What) {
      case platform::FileReadFailure::Kind::NotRegular:
        return damaged(path, Error("not a regular file"));
      case platform::FileReadFailure::Kind::TooLarge:
        return damaged(path,
                       Error("larger than " + std::to_string(kMaxCredentialsBytes) + " bytes"));
      case platform::FileReadFailure::Kind::System:
        break;
    }
    return systemError(f->Op, path, f->Errno);
  }
  if (!*data) return Error::Wrap(path + ": ", ErrNoCredentials(), MissingFile{path});
  return std::move(**data);
}

}  // namespace

const Error& ErrNoCredentials() {
  static const Error err("no shared credentials file");
  return err;
}

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

Result<std::string> configDir(const platform::Environment& env) {
  std::string dir = env.Value("BRAXLUND_CONFIG_DIR");
  if (!dir.empty()) return dir;
  std::string home = env.Value("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return cleanPath(home + "/.braxlund");
}

Result<std::string> CredentialsPath(const platform::Environment& env) {
  auto dir = configDir(env);
  if (!dir) return dir.error();
  return cleanPath(*dir + "/credentials.json");
}

Result<Credentials> Load(const platform::Environment& env) {
  auto path = CredentialsPath(env);
  if (!path) return path.error();
  auto bytes = readWhole(*path);
  if (!bytes) return bytes.error();
  auto doc = platform::json::Document::Parse(*bytes);
  if (!doc) return damaged(*path, doc.error());
  Credentials c;
  auto decoded = platform::json::ObjectDecoder(doc->Root())
                     .String("token", &c.Token)
                     .String("user_id", &c.UserID)
                     .String("endpoint", &c.Endpoint)
                     .Finish();
  if (!decoded) return damaged(*path, decoded.error());
  // The token travels in the Authorization header, where a control character
  // would end the header early; such a token is unusable, not a network fault.
  for (unsigned char ch : c.Token) {
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
      return damaged(*path, Error("token contains control characters; it cannot be sent in a "
                                  "request header"));
    }
  }
  return c;
}

}  // namespace velmar::auth
