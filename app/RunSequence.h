#pragma once

#include "app/ExitStatus.h"
#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// One whole run for the command-line words; returns the exit code. The
// keyboard is the console's unless a test hands in its own.
int runSequence(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard = nullptr);

}  // namespace tambrelo
