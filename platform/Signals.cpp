#include "platform/Signals.h"

#include <csignal>

namespace tambrelo {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void recordStopSignal(int signalNumber) {
    if (stopSignal == 0) stopSignal = signalNumber;
}

}  // namespace

void installStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = recordStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes: the flag is looked at between
    // parts, so a part in flight completes and stays countable.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal stops the run as a kill does.
    sigaction(SIGHUP, &action, nullptr);
    // A closed standard error or a file size limit must not end the run
    // with a header that lies: the failed write takes the normal path (a
    // lost message is no fault; a refused output write is).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int pendingStopSignal() { return stopSignal; }

void clearStopSignal() { stopSignal = 0; }

}  // namespace tambrelo
