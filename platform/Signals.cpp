#include "platform/Signals.h"

#include <array>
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

// Every signal that asks the run to stop, each handled alike: Ctrl-C,
// Ctrl-\, kill's default, a closed terminal and the two user signals, whose
// default action would end the process with the terminal left without echo
// and the hidden file beside the output.
constexpr std::array<int, 6> stopSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
// Whether each of stopSignals has the handler; one that the process was
// started with ignored is left so.
std::array<bool, stopSignals.size()> handled{};

extern "C" void recordStopSignal(int signalNumber) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, signalNumber);
}

// A shell starts a background job with SIGINT and SIGQUIT ignored, and
// nohup a command with SIGHUP ignored: the run keeps that choice, as every
// program is expected to.
bool keepsInheritedIgnore(int signalNumber) {
    return signalNumber == SIGINT || signalNumber == SIGQUIT || signalNumber == SIGHUP;
}

void install(int flags) {
    struct sigaction action {};
    action.sa_handler = recordStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (std::size_t i = 0; i < stopSignals.size(); ++i) {
        if (handled[i]) sigaction(stopSignals[i], &action, nullptr);
    }
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : stopSignals) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

void installStopSignalHandlers() {
    for (std::size_t i = 0; i < stopSignals.size(); ++i) {
        struct sigaction inherited {};
        const bool ignored = sigaction(stopSignals[i], nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
        handled[i] = !(ignored && keepsInheritedIgnore(stopSignals[i]));
    }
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

StopSignalsHeld::StopSignalsHeld() {
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace tambrelo
