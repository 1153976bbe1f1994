// The stop signals as several jobs of a batch see them at once.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "platform/Signals.h"

namespace tambrelo {
namespace {

bool restarts(int signalNumber) {
    struct sigaction action {};
    sigaction(signalNumber, nullptr, &action);
    return (action.sa_flags & SA_RESTART) != 0;
}

// Two jobs' opens overlap: the one that ends first must not turn the
// restarting back on while the other still waits to be interrupted.
TEST(Signals, OverlappingInterruptibleOpensRestoreRestartingOnlyAtTheLast) {
    installStopSignalHandlers();
    ASSERT_TRUE(restarts(SIGTERM));
    auto first = std::make_unique<SignalsInterruptCalls>();
    EXPECT_FALSE(restarts(SIGTERM));
    {
        const SignalsInterruptCalls second;
        EXPECT_FALSE(restarts(SIGINT));
    }
    EXPECT_FALSE(restarts(SIGTERM)) << "the first open still waits";
    first.reset();
    EXPECT_TRUE(restarts(SIGTERM));
    EXPECT_TRUE(restarts(SIGHUP));
    EXPECT_EQ(pendingStopSignal(), 0);
}

}  // namespace
}  // namespace tambrelo
