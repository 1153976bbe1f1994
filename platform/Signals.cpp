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
    // A closed terminal stops the run as a kill does.
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

void installStopSignalHandlers() {
    // Restart interrupted reads and writes: the flag is looked at between
    // parts, so a part in flight completes and stays countable.
    install(SA_RESTART);
    installed = true;
    // A closed standard error or a file size limit must not end the run
    // with a header that lies: the failed write takes the normal path (a
    // lost message is no fault; a refused output write is).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int pendingStopSignal() { return stopSignal; }

SignalsInterruptCalls::SignalsInterruptCalls() {
    if (installed) install(0);
}

SignalsInterruptCalls::~SignalsInterruptCalls() {
    if (installed) install(SA_RESTART);
}

}  // namespace tambrelo
