// Entry point: builds the real writers and environment, runs the command tree
// and ends the process with its exit code.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "platform/env.h"
#include "platform/writer.h"

#ifndef VELMAR_VERSION
#define VELMAR_VERSION ""
#endif

int main(int argc, char** argv) {
  // A peer that closes its socket, or a closed stdout, must not kill the
  // process; failed writes are handled where they happen.
  std::signal(SIGPIPE, SIG_IGN);
  velmar::platform::FdWriter out(1);
  velmar::platform::FdWriter err(2);
  velmar::platform::ProcessEnvironment env;
  if (!std::string(VELMAR_VERSION).empty()) velmar::cmd::SetVersion(VELMAR_VERSION);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = velmar::cmd::Execute(args, out, err, env);
  // Writers are unbuffered, so everything is out before the process ends.
  std::exit(code);
}
