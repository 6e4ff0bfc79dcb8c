// Builders of each command of the tree, and what they share.
#pragma once

#include <memory>
#include <string>

#include "platform/cli/cli.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/interrupts.h"
#include "platform/reader.h"
#include "platform/writer.h"
#include "service/debug_trace.h"
#include "terminal/status_line.h"

namespace velmar::cmd {

// What every handler reads besides its own flags.
struct Globals {
  const platform::Environment* Env = nullptr;
  platform::LineReader* In = nullptr;  // standard input; null when there is none
  // The process's interrupt handling; null where there is none (in-process
  // tests), and then a query streams without it.
  platform::Interrupts* Signals = nullptr;
  // What stderr is: a terminal gets the live status line of a long wait.
  terminal::TerminalInfo Term;
};

// The global flags as the parser left them.
inline std::string serverFlag(const platform::cli::Invocation& inv) {
  return inv.Flags.String("server");
}
inline bool jsonFlag(const platform::cli::Invocation& inv) { return inv.Flags.Bool("json"); }
// The debug trace that --debug or VELMAR_DEBUG asks for, on err.
inline service::DebugTrace debugTrace(const platform::cli::Invocation& inv, const Globals& g,
                                      platform::Writer& err) {
  return service::DebugWanted(inv.Flags.Bool("debug"), *g.Env) ? service::DebugTrace(err)
                                                               : service::DebugTrace();
}
// The live status line over err when stderr is a terminal that can redraw
// one (see WantsStatusLine); null otherwise. The caller closes it before the
// outcome is printed.
inline std::unique_ptr<terminal::StatusLine> newStatusLine(const Globals& g,
                                                           platform::Writer& err) {
  if (!terminal::WantsStatusLine(g.Term, *g.Env)) return nullptr;
  return std::make_unique<terminal::StatusLine>(err, platform::MonotonicClock(), g.Term.Columns);
}

// The whole tree: root with its global flags, every command, help and completion.
std::unique_ptr<platform::cli::Command> newRootCommand(const Globals& g);
std::unique_ptr<platform::cli::Command> newLoginCommand(const Globals& g);
std::unique_ptr<platform::cli::Command> newQueryCommand(const Globals& g);
std::unique_ptr<platform::cli::Command> newResultCommand(const Globals& g);
std::unique_ptr<platform::cli::Command> newJobsCommand(const Globals& g);
std::unique_ptr<platform::cli::Command> newVersionCommand();
std::unique_ptr<platform::cli::Command> newMcpCommand(const Globals& g);

}  // namespace velmar::cmd
