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
}

int pendingStopSignal() { return stopSignal; }

void clearStopSignal() { stopSignal = 0; }

}  // namespace tambrelo
