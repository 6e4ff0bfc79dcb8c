// The login command: mints a one-time browser login URL, checks that it
// points at the endpoint's host, prints it and opens the browser.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "outcome/outcome.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/writer.h"
#include "service/debug_trace.h"
#include "service/time_limits.h"

namespace velmar::cmd {

struct LoginDeps {
  std::string Endpoint;
  bool NoBrowser = false;
  std::function<platform::Result<void>(const std::string&)> OpenBrowser;
  std::chrono::milliseconds Timeout = service::SecondsToMs(service::kDefaultDialSeconds);
  const platform::Environment* Env = nullptr;
  service::DebugTrace Debug;  // the credentials file read and the client's exchanges
};

// Mints the login URL and checks it: the URL line, or the failure.
outcome::Outcome runLogin(const LoginDeps& d);

// Prints the outcome of runLogin and then, unless NoBrowser, starts the
// browser on the URL without waiting for it; returns the exit code.
int loginCommand(const LoginDeps& d, platform::Writer& out, platform::Writer& err, bool jsonMode);

// The first failed check of the login URL against the endpoint, or success.
platform::Result<void> validateLoginURL(const std::string& loginURL, const std::string& endpoint);

// Starts the desktop's opener with url as its only argument; does not wait.
platform::Result<void> openBrowser(const std::string& url);

}  // namespace velmar::cmd
