#include "platform/Signals.h"

#include <atomic>
#include <csignal>
#include <mutex>

namespace tambrelo {
namespace {

// Read by every job of a batch at once: an atomic that needs no lock is as
// safe in a handler as a sig_atomic_t and also between threads.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> installed{false};

// The runs of a batch open outputs at the same time: the handlers go back
// to restarting calls only once the last open that may wait has ended.
std::mutex interruptLock;
int interruptDepth = 0;

extern "C" void recordStopSignal(int signalNumber) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, signalNumber);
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

int pendingStopSignal() { return stopSignal.load(); }

SignalsInterruptCalls::SignalsInterruptCalls() {
    const std::lock_guard<std::mutex> hold(interruptLock);
    if (interruptDepth++ == 0 && installed) install(0);
}

SignalsInterruptCalls::~SignalsInterruptCalls() {
    const std::lock_guard<std::mutex> hold(interruptLock);
    if (--interruptDepth == 0 && installed) install(SA_RESTART);
}

}  // namespace tambrelo
