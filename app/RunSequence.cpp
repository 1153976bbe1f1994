#include "app/RunSequence.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "app/Options.h"
#include "app/PartPlan.h"
#include "app/RunSettings.h"
#include "app/Usage.h"
#include "level/GainStage.h"
#include "level/ProcessingPass.h"
#include "platform/Signals.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
using Buffer = std::unique_ptr<std::uint8_t[]>;

int code(ExitCode exitCode) { return static_cast<int>(exitCode); }

bool nothingToDo(const RunSettings& settings) {
    const bool noStep = settings.duplicate == 0 && settings.swapChannels == 0 && settings.cutLevel == 0 &&
                        settings.normalizeMode == NormalizeMode::None;
    return noStep || settings.normalizeMode == NormalizeMode::AnalyzeOnly;
}

}  // namespace

int runSequence(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard) {
    if (argc < 3) {
        printUsage(reporter);
        return code(ExitCode::Ok);
    }
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());

    RunSettings settings;
    parseOptions(argc, argv, settings);

    File input(std::fopen(argv[1], "rb"));
    if (!input) {
        reporter.print("Can't open input file (%s)!\n", argv[1]);
        return code(ExitCode::InputOrNothingToDo);
    }
    // The passes poll the keyboard; the terminal mode lasts until this returns.
    std::optional<ConsoleKeyboard> console;
    if (keyboard == nullptr) keyboard = &console.emplace();

    WavHeaderImage image;
    const std::int64_t dataLength = readWavHeader(input.get(), image, reporter);
    if (dataLength < 10) {
        reporter.print("Input file too short! (%d bytes)\n", static_cast<int>(dataLength));
        return code(ExitCode::InputLength);
    }
    if (dataLength > maxDataLength) {
        reporter.print("Input file too long! (%llu bytes)\n", static_cast<unsigned long long>(dataLength));
        return code(ExitCode::InputLength);
    }

    // Parts hold whole 4-byte frames.
    const std::uint32_t bufferSize = settings.bufferSize & ~std::uint32_t{3};
    Buffer buffer(bufferSize == 0 ? nullptr : new (std::nothrow) std::uint8_t[bufferSize]);
    if (!buffer) {
        reporter.print("Can't alloc buffer (%d bytes)!\n", static_cast<int>(settings.bufferSize));
        return code(ExitCode::BufferAlloc);
    }
    settings.bufferSize = bufferSize;
    const std::span<std::uint8_t> partBuffer(buffer.get(), bufferSize);
    const PartPlan plan = planParts(dataLength, bufferSize, reporter);

    GainSet gains;
    if (settings.normalizeMode != NormalizeMode::None) {
        const StopReason stop = prepareGain(settings, plan, input.get(), partBuffer, gains, *keyboard, reporter);
        // Unlike a key, a signal never lets the run go on to write a copy.
        if (stop == StopReason::Signal) return signalExitCode(pendingStopSignal());
    }
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());

    if (nothingToDo(settings)) {
        reporter.print("\nNothing to do. Exiting.");
        input.reset();
        buffer.reset();
        return code(ExitCode::InputOrNothingToDo);
    }

    File output(std::fopen(argv[2], "wb"));
    if (!output) {
        reporter.print("\nCan't open output file for writing (%s)!\n", argv[2]);
        input.reset();
        buffer.reset();
        return code(ExitCode::OutputOpen);
    }
    readWavHeader(input.get(), image, reporter);
    writeWavHeader(output.get(), image, static_cast<std::uint32_t>(dataLength));
    const PassResult pass =
        runProcessingPass(input.get(), output.get(), partBuffer, plan, gains, settings, *keyboard, reporter);
    writeWavHeader(output.get(), image, static_cast<std::uint32_t>(pass.totalWritten));
    reporter.print("\n");
    input.reset();
    output.reset();
    buffer.reset();
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());
    return code(ExitCode::Ok);
}

}  // namespace tambrelo
