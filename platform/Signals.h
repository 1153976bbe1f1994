#pragma once

#include <csignal>

namespace tambrelo {

// Installs handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and
// SIGUSR2 that only record the signal; the passes look at it between parts,
// where they look for a key. SIGINT, SIGQUIT and SIGHUP that the process
// was started with ignored (a background job, nohup) stay ignored.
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

// While an instance lives, the stop signals are held back (blocked) and
// arrive when it ends: a decision made on pendingStopSignal() inside holds
// until what it decided is done.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_{};
};

}  // namespace tambrelo
