// Names of the signals velmar handles.
#include "platform/signals.h"

#include <csignal>

namespace velmar::platform {

std::string SignalName(int signo) {
  if (signo == SIGINT) return "SIGINT";
  if (signo == SIGTERM) return "SIGTERM";
  if (signo == SIGHUP) return "SIGHUP";
  return "signal " + std::to_string(signo);
}

}  // namespace velmar::platform
