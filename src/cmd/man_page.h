// velmar(1): the manual page built from the command tree and its help texts.
#pragma once

#include <string>

#include "platform/cli/man.h"

namespace velmar::cmd {

// The EXAMPLES section: command lines with what they do.
platform::cli::ManSection manExamples();

// The page in roff, dated date ("2026-12-17") and naming Version().
std::string ManualPage(const std::string& date);

}  // namespace velmar::cmd
