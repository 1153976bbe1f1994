#include <cstdio>
#include <cstring>
#include <exception>

#include "app/AlbumFrom.h"
#include "app/BatchCommand.h"
#include "app/BatchRun.h"
#include "app/RunSequence.h"
#include "app/Usage.h"
#include "platform/Messages.h"
#include "platform/Reporter.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
    // Each status message must show the moment it is printed.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Help and version asked for on their own go to standard output, so
    // they can be paged or read by a script; every other use of the usage
    // screen stays on standard error.
    if (const int asked = tambrelo::printAskedInfo(argc, argv, stdout); asked >= 0) return asked;
    tambrelo::installStopSignalHandlers();
    const tambrelo::Reporter reporter(stderr);
    // The run reports every failure it knows by its own exit code; anything
    // that still escapes is a fault of the tool, not of the files.
    try {
        if (argc >= 2 && std::strcmp(argv[1], tambrelo::batchModeWord) == 0) {
            return tambrelo::runBatch(argc, argv, reporter);
        }
        if (argc >= 2 && std::strcmp(argv[1], tambrelo::albumFromWord) == 0) {
            return tambrelo::runAlbumFrom(argc, argv, stdout, reporter);
        }
        return tambrelo::runSequence(argc, argv, reporter);
    } catch (const std::exception& error) {
        reporter.print(tambrelo::msg::internalError, error.what());
    } catch (...) {
        reporter.print(tambrelo::msg::internalError, tambrelo::msg::unknownException);
    }
    return tambrelo::code(tambrelo::ExitCode::Internal);
}
