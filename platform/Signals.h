#pragma once

namespace tambrelo {

// Installs handlers for SIGINT, SIGTERM and SIGHUP that only record the
// signal; the passes look at it between parts, where they look for a key.
// SIGPIPE and SIGXFSZ are ignored, so the writes they would end the
// process on fail with EPIPE and EFBIG instead.
void installStopSignalHandlers();

// The number of the first stop signal received, or 0.
int pendingStopSignal();

// Forgets a recorded signal (for tests that run several sequences).
void clearStopSignal();

}  // namespace tambrelo
