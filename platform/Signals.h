#pragma once

namespace tambrelo {

// Installs handlers for SIGINT and SIGTERM that only record the signal; the
// passes look at it between parts, where they look for a key.
void installStopSignalHandlers();

// The number of the first stop signal received, or 0.
int pendingStopSignal();

// Forgets a recorded signal (for tests that run several sequences).
void clearStopSignal();

}  // namespace tambrelo
