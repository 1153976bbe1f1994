#pragma once

namespace tambrelo {

// Installs handlers for SIGINT, SIGTERM and SIGHUP that only record the
// signal; the passes look at it between parts, where they look for a key.
// Interrupted reads and writes are restarted, so a part in flight
// completes. SIGPIPE and SIGXFSZ are ignored, so the writes they would end
// the process on fail with EPIPE and EFBIG instead.
void installStopSignalHandlers();

// The number of the first stop signal received, or 0.
int pendingStopSignal();

// While an instance lives, a stop signal interrupts a waiting system call
// (it fails with EINTR) instead of restarting it: for an open that may wait
// on the file, which must not outlast the signal. Has no effect when the
// handlers were never installed.
class SignalsInterruptCalls {
public:
    SignalsInterruptCalls();
    ~SignalsInterruptCalls();
    SignalsInterruptCalls(const SignalsInterruptCalls&) = delete;
    SignalsInterruptCalls& operator=(const SignalsInterruptCalls&) = delete;
};

}  // namespace tambrelo
