// Signals as a person knows them.
#pragma once

#include <string>

namespace velmar::platform {

// "SIGINT", "SIGTERM", "SIGHUP", or "signal <n>" for any other number.
std::string SignalName(int signo);

}  // namespace velmar::platform
