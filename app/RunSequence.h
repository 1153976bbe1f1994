#pragma once

#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// The process exit codes; the values are the tool's own.
enum class ExitCode : int {
    Ok = 0,                  // usage screen, or a completed run
    InputOrNothingToDo = 1,  // input cannot be opened, or nothing to do
    OutputOpen = 2,          // output cannot be opened
    BufferAlloc = 3,         // the part buffer cannot be allocated
    InputLength = 4,         // input too short, or too long for a WAV header
    IoError = 5,             // a read, write, seek or close failed
    Unsupported = 6,         // an input the tool does not handle
    CheckFindings = 7,       // a check found something to report
    Internal = 8,            // a failure the run cannot explain in its own terms
};

// The process exit code of an exit code.
inline int code(ExitCode exitCode) { return static_cast<int>(exitCode); }

// Exit code of a run ended by a stop signal.
inline int signalExitCode(int signalNumber) { return 128 + signalNumber; }

// One whole run for the command-line words; returns the exit code. The
// keyboard is the console's unless a test hands in its own.
int runSequence(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard = nullptr);

}  // namespace tambrelo
