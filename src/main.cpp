// Entry point: builds the real writers, environment and interrupt handling,
// runs the command tree and ends the process with its exit code.
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "outcome/note.h"
#include "platform/cancellation.h"
#include "platform/env.h"
#include "platform/interrupts.h"
#include "platform/reader.h"
#include "platform/writer.h"
#include "terminal/status_line.h"

#ifndef VELMAR_VERSION
#define VELMAR_VERSION ""
#endif

namespace {

// The whole interrupt state in one lock-free word, so the handler and the
// query never disagree about which of them came first: the number of the
// first signal that arrived while armed, how many arrived (0 to 2), whether
// a query holds the signals (armed) and whether its stream is over.
constexpr int kSignoMask = 0xff;
constexpr int kCountUnit = 1 << 8;
constexpr int kCountMask = 3 << 8;
constexpr int kArmed = 1 << 10;
constexpr int kStreamOver = 1 << 11;
std::atomic<int> gState{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Created before the handlers are installed and never destroyed.
velmar::platform::Cancellation* gStop = nullptr;  // the stream: a child of gSkip
velmar::platform::Cancellation* gSkip = nullptr;  // the whole call: the check of the job after it

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe work: atomics, _exit, signal, raise, and Cancel,
// which is an atomic exchange and one write() to a pipe.
extern "C" void onInterrupt(int signo) {
  const int savedErrno = errno;
  int state = gState.load();
  for (;;) {
    const int count = (state & kCountMask) / kCountUnit;
    if ((state & kArmed) == 0) {
      if (count > 0) _exit(128 + signo);
      // Never armed: behave as if no handler were installed. The signal
      // stays blocked until the handler returns, then ends the process.
      std::signal(signo, SIG_DFL);
      std::raise(signo);
      break;
    }
    if (count >= 2) _exit(128 + signo);
    const int next = count == 0 ? (state | signo) + kCountUnit : state + kCountUnit;
    if (gState.compare_exchange_weak(state, next)) {
      if (count == 0) gStop->Cancel();
      if (count == 1 || (state & kStreamOver) != 0) gSkip->Cancel();
      break;
    }
  }
  errno = savedErrno;
}

// Called before any thread starts, so every thread inherits the mask.
void installInterruptHandlers() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signo : kSignals) {
    sigaddset(&handled, signo);
    struct sigaction old {};
    // A signal that the parent set to be ignored stays ignored, as is the
    // convention: nohup's SIGHUP, a shell's SIGINT for a background job.
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int other : kSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
  }
  // A mask inherited from the parent would keep Ctrl-C from ever arriving. A
  // signal that was pending meanwhile arrives now, with nothing armed, and
  // has its default effect.
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

int firstSignal(int state) { return (state & kCountMask) != 0 ? (state & kSignoMask) : 0; }

class ProcessInterrupts : public velmar::platform::Interrupts {
 public:
  velmar::platform::Cancellation& Stop() override { return *gStop; }
  velmar::platform::Cancellation& Skip() override { return *gSkip; }
  void Arm() override {
    int idle = 0;
    gState.compare_exchange_strong(idle, kArmed);
  }
  void StreamOver() override { gState.fetch_or(kStreamOver); }
  int Received() override { return firstSignal(gState.load()); }
  int Disarm() override { return firstSignal(gState.fetch_and(~kArmed)); }
};

// Whether stderr and stdout are terminals, and how wide.
velmar::terminal::TerminalInfo stderrTerminal() {
  velmar::terminal::TerminalInfo t;
  t.ErrIsTerminal = isatty(2) == 1;
  t.OutIsTerminal = isatty(1) == 1;
  struct winsize ws {};
  if (t.ErrIsTerminal && ioctl(2, TIOCGWINSZ, &ws) == 0) t.Columns = ws.ws_col;
  if (t.Columns == 0 && t.OutIsTerminal && ioctl(1, TIOCGWINSZ, &ws) == 0) t.Columns = ws.ws_col;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that closes its socket, or a closed stdout, must not kill the
  // process; failed writes are handled where they happen.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // Buffers of a megabyte and more (an event being assembled, a large
  // evidence text) get pages of their own that go back to the system when
  // freed, instead of staying resident in a thread's heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  gSkip = new velmar::platform::Cancellation();
  gStop = new velmar::platform::Cancellation(*gSkip);
  installInterruptHandlers();
  ProcessInterrupts interrupts;
  velmar::platform::FdWriter out(1);
  velmar::platform::FdWriter err(2);
  velmar::platform::FdLineReader in(0);
  velmar::platform::ProcessEnvironment env;
  if (!std::string(VELMAR_VERSION).empty()) velmar::cmd::SetVersion(VELMAR_VERSION);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = velmar::cmd::Execute(args, out, err, env, &in, &interrupts, stderrTerminal());
  // Output that did not reach stdout never passes for success. A full disk
  // says so; a reader that went away (a closed pipe) knows it already.
  if (out.Failed()) {
    if (out.FailedErrno() != EPIPE) {
      velmar::outcome::Note(err,
                            velmar::outcome::CleanText::Own(std::string("结果未能写入 stdout：") +
                                                            std::strerror(out.FailedErrno())));
    }
    if (code == 0) code = 1;
  }
  // Writers are unbuffered, so everything is out before the process ends.
  std::exit(code);
}
