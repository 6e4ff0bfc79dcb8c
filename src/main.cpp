// Entry point: builds the real writers, environment and interrupt handling,
// runs the command tree and ends the process with its exit code.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cancellation.h"
#include "cmd/interrupts.h"
#include "cmd/root.h"
#include "platform/env.h"
#include "platform/reader.h"
#include "platform/writer.h"

#ifndef VELMAR_VERSION
#define VELMAR_VERSION ""
#endif

namespace {

// The whole interrupt state in one lock-free word, so the handler and
// Arm/Disarm never disagree about which of them came first:
// kIdle (default behaviour), kArmed (a query streams), or the number of the
// signal that arrived while armed (every later signal ends the process).
constexpr int kIdle = 0;
constexpr int kArmed = -1;
std::atomic<int> gState{kIdle};
static_assert(std::atomic<int>::is_always_lock_free);
// Created before the handlers are installed and never destroyed.
velmar::client::Cancellation* gStop = nullptr;

// Only async-signal-safe work: atomics, _exit, signal, raise, and Cancel,
// which is an atomic exchange and one write() to a pipe.
extern "C" void onInterrupt(int signo) {
  const int savedErrno = errno;
  int state = kArmed;
  if (gState.compare_exchange_strong(state, signo)) {
    gStop->Cancel();
  } else if (state > 0) {
    _exit(128 + signo);
  } else {
    // Not armed: behave as if no handler were installed. The signal stays
    // blocked until the handler returns, then ends the process.
    std::signal(signo, SIG_DFL);
    std::raise(signo);
  }
  errno = savedErrno;
}

void installInterruptHandlers() {
  for (int signo : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A signal that the parent set to be ignored (a background job) stays ignored.
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
  }
}

class ProcessInterrupts : public velmar::cmd::Interrupts {
 public:
  velmar::client::Cancellation& Stop() override { return *gStop; }
  void Arm() override {
    int idle = kIdle;
    gState.compare_exchange_strong(idle, kArmed);
  }
  int Disarm() override {
    int state = kArmed;
    if (gState.compare_exchange_strong(state, kIdle)) return 0;
    return state > 0 ? state : 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A peer that closes its socket, or a closed stdout, must not kill the
  // process; failed writes are handled where they happen.
  std::signal(SIGPIPE, SIG_IGN);
  gStop = new velmar::client::Cancellation();
  installInterruptHandlers();
  ProcessInterrupts interrupts;
  velmar::platform::FdWriter out(1);
  velmar::platform::FdWriter err(2);
  velmar::platform::FdLineReader in(0);
  velmar::platform::ProcessEnvironment env;
  if (!std::string(VELMAR_VERSION).empty()) velmar::cmd::SetVersion(VELMAR_VERSION);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = velmar::cmd::Execute(args, out, err, env, &in, &interrupts);
  // Output that did not reach stdout never passes for success. A full disk
  // says so; a reader that went away (a closed pipe) knows it already.
  if (out.Failed()) {
    if (out.FailedErrno() != EPIPE) {
      err.Write(std::string("[velmar] 结果未能写入 stdout：") + std::strerror(out.FailedErrno()) +
                "\n");
    }
    if (code == 0) code = 1;
  }
  // Writers are unbuffered, so everything is out before the process ends.
  std::exit(code);
}
