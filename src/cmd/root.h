// The command tree of velmar with its global flags and usage-error handling.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/interrupts.h"
#include "platform/reader.h"
#include "platform/writer.h"
#include "terminal/status_line.h"

namespace velmar::cmd {

// Replaces the version string ("dev" until called).
void SetVersion(const std::string& version);
const std::string& Version();

// Runs the command tree on args (without the program name) and returns the
// process's exit code. in is the standard input for the commands that read
// it (mcp); null reads as an empty input. interrupts, when given, lets a
// query's stream be interrupted by SIGINT or SIGTERM. term says whether err
// is a terminal, for the live status line.
int Execute(const std::vector<std::string>& args, platform::Writer& out, platform::Writer& err,
            const platform::Environment& env, platform::LineReader* in = nullptr,
            platform::Interrupts* interrupts = nullptr, terminal::TerminalInfo term = {});

}  // namespace velmar::cmd
