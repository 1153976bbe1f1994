#include <cstdio>
#include <exception>

#include "app/RunSequence.h"
#include "platform/Reporter.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    // Each status message must show the moment it is printed.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    tambrelo::installStopSignalHandlers();
    const tambrelo::Reporter reporter(stderr);
    try {
        return tambrelo::runSequence(argc, argv, reporter);
    } catch (const std::exception& error) {
        reporter.print("\n%s\n", error.what());
        return 1;
    }
}
