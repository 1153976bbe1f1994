#pragma once

#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// `tambrelo -bat OUTDIR [options] -- FILE...`: every file through the
// single run's steps, on parallel jobs, with one progress line, one
// summary and, with -rep, one report; returns the batch's exit code. The
// keyboard is the console's unless a test hands in its own.
int runBatch(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard = nullptr);

}  // namespace tambrelo
