#include <cstdio>
#include <exception>

#include "app/RunSequence.h"
#include "platform/Messages.h"
#include "platform/Reporter.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    // Each status message must show the moment it is printed.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    tambrelo::installStopSignalHandlers();
    const tambrelo::Reporter reporter(stderr);
    // The run reports every failure it knows by its own exit code; anything
    // that still escapes is a fault of the tool, not of the files.
    try {
        return tambrelo::runSequence(argc, argv, reporter);
    } catch (const std::exception& error) {
        reporter.print(tambrelo::msg::internalError, error.what());
    } catch (...) {
        reporter.print(tambrelo::msg::internalError, tambrelo::msg::unknownException);
    }
    return tambrelo::code(tambrelo::ExitCode::Internal);
}
