#include "platform/Signals.h"

#include <csignal>

namespace tambrelo {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
bool installed = false;

extern "C" void recordStopSignal(int signalNumber) {
    if (stopSignal == 0) stopSignal = signalNumber;
}

void install(int flags) {
    struct sigaction action {};
    action.sa_handler = recordStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void installStopSignalHandlers() {
    // Restart interrupted reads and writes: the flag is looked at between
    // parts, so a part in flight completes and stays countable.
    install(SA_RESTART);
    installed = true;
}

int pendingStopSignal() { return stopSignal; }

SignalsInterruptCalls::SignalsInterruptCalls() {
    if (installed) install(0);
}

SignalsInterruptCalls::~SignalsInterruptCalls() {
    if (installed) install(SA_RESTART);
}

}  // namespace tambrelo
