#pragma once

#include <chrono>

#include "app/ExitStatus.h"
#include "app/Report.h"
#include "platform/CheckedIo.h"
#include "platform/Reporter.h"

// How a run ends: each stop prints its lines, keeps them for the report's
// exit message and sets the exit word, whose exit code it returns.

namespace tambrelo {

// Prints a message of a stop and keeps it for the report, whose exit
// message holds every line printed for the stop, joined by blanks.
__attribute__((format(printf, 3, 4))) void sayStop(RunReport& report, const Reporter& reporter, const char* format,
                                                   ...);

// Ends the run with word: sets it in the report and returns its exit code,
// for a signal the pending signal's.
int stop(RunReport& report, ExitWord word);

// The stop for a signal before the output exists: a new line ends the
// status line, then the message that no output was written and that the
// output path is as it was (its old content, or no file).
int signalStopBeforeOutput(RunReport& report, const Reporter& reporter, const char* outputPath);

// The stop of an output that cannot be opened, with its reason.
int outputOpenStop(RunReport& report, const Reporter& reporter, const char* path, const char* reason);

// One line naming the file and the system's reason; nothing for no fault.
void reportFault(RunReport& report, const Reporter& reporter, const IoFault& fault, const char* role,
                 const char* path);

// A stop for a fault met before the output exists: a new line ends the
// status line, then the reason.
int inputFaultStop(RunReport& report, const Reporter& reporter, const IoFault& fault, const char* path);

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tambrelo
