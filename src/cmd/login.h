// The login command: mints a one-time browser login URL, checks that it
// points at the endpoint's host, prints it and opens the browser.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/writer.h"

namespace velmar::cmd {

struct LoginDeps {
  platform::Writer* out = nullptr;
  platform::Writer* err = nullptr;
  std::string endpoint;
  bool jsonMode = false;
  bool noBrowser = false;
  std::function<platform::Result<void>(const std::string&)> openBrowser;
  std::chrono::milliseconds timeout{30000};
  const platform::Environment* env = nullptr;
};

// Returns the exit code: 0 URL printed, 1 semantic failure, 2 network failure.
int runLogin(const LoginDeps& d);

// The first failed check of the login URL against the endpoint, or success.
platform::Result<void> validateLoginURL(const std::string& loginURL, const std::string& endpoint);

// The envelope under jsonMode, else "[velmar] login <readable>" on stderr.
int emitError(const std::string& command, const std::string& category, bool recoverable,
              const std::optional<std::string>& resumeCommand, const std::string& instruction,
              int code, const LoginDeps& d, const std::string& readable);

// Starts the desktop's opener with url as its only argument; does not wait.
platform::Result<void> openBrowser(const std::string& url);

}  // namespace velmar::cmd
