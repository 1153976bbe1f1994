#include "app/RunSequence.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "app/CheckMode.h"
#include "app/Options.h"
#include "app/PartPlan.h"
#include "app/RunSettings.h"
#include "app/Usage.h"
#include "level/GainStage.h"
#include "level/ProcessingPass.h"
#include "platform/CheckedIo.h"
#include "platform/Messages.h"
#include "platform/Signals.h"
#include "wav/Rf64.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
// The part buffer starts on a page: the system's copies into and out of it,
// which are most of a run's time, are fastest on page-aligned memory.
constexpr std::align_val_t bufferAlignment{4096};
struct BufferRelease {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, bufferAlignment); }
};
using Buffer = std::unique_ptr<std::uint8_t[], BufferRelease>;

Buffer allocateBuffer(std::uint32_t size) {
    if (size == 0) return Buffer(nullptr);
    return Buffer(static_cast<std::uint8_t*>(::operator new[](size, bufferAlignment, std::nothrow)));
}

bool nothingToDo(const PassSettings& settings, std::uint32_t duplicate) {
    const bool noStep = duplicate == 0 && settings.swapChannels == 0 && settings.cutLevel == 0 &&
                        settings.normalizeMode == NormalizeMode::None;
    return noStep || settings.normalizeMode == NormalizeMode::AnalyzeOnly;
}

// Whether the run can reach the output: the gain stage only ever switches
// steps off, or turns an analysis alone into a run of the other steps.
bool mayWriteOutput(const PassSettings& settings, std::uint32_t duplicate) {
    return duplicate != 0 || settings.swapChannels != 0 || settings.cutLevel != 0 ||
           (settings.normalizeMode != NormalizeMode::None && settings.normalizeMode != NormalizeMode::AnalyzeOnly);
}

// The stop of an output that cannot be opened, with its reason.
int outputOpenStop(const Reporter& reporter, const char* path, const char* reason) {
    reporter.print(msg::outputOpenFailed, path);
    reporter.print(msg::openFailureReason, reason);
    return code(ExitCode::OutputOpen);
}

const char* faultVerb(IoStep step) {
    switch (step) {
        case IoStep::Write: return msg::ioVerbWrite;
        case IoStep::Seek: return msg::ioVerbSeek;
        case IoStep::Truncate: return msg::ioVerbTruncate;
        case IoStep::Close: return msg::ioVerbClose;
        default: return msg::ioVerbRead;
    }
}

// One line naming the file and the system's reason.
void reportFault(const Reporter& reporter, const IoFault& fault, const char* role, const char* path) {
    if (!fault) return;
    reporter.print(msg::ioFault, faultVerb(fault.step), role, path, faultReason(fault));
}

// The first fault of each file; later ones follow from it and are not shown.
struct RunFaults {
    IoFault input;
    IoFault output;
    explicit operator bool() const { return input || output; }
};

// A stop for a fault met before the output exists: a new line ends the
// status line, then the reason.
int inputFaultStop(const Reporter& reporter, const IoFault& fault, const char* path) {
    reporter.print(msg::newLine);
    reportFault(reporter, fault, msg::roleInput, path);
    return code(ExitCode::IoError);
}

}  // namespace

int runSequence(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard) {
    if (argc >= 3 && std::strcmp(argv[1], checkModeWord) == 0) {
        return runCheckMode(std::span(argv + 2, static_cast<std::size_t>(argc - 2)), stdout, reporter);
    }
    if (argc < 3) {
        printUsage(reporter);
        return code(ExitCode::Ok);
    }
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());

    RunSettings settings;
    parseOptions(argc, argv, settings);

    // Only a regular file: a directory, a FIFO or a device is no WAV file,
    // and opening a FIFO would wait for a writer.
    FileIdentity inputIdentity;
    OpenRefusal inputRefusal;
    File input(openRegularInput(argv[1], inputIdentity, inputRefusal));
    if (!input) {
        reporter.print(msg::inputOpenFailed, argv[1]);
        reporter.print(msg::openFailureReason, refusalReason(inputRefusal));
        return code(ExitCode::InputOrNothingToDo);
    }
    // The passes poll the keyboard; the terminal mode lasts until this returns.
    std::optional<ConsoleKeyboard> console;
    if (keyboard == nullptr) keyboard = &console.emplace();

    WavHeaderImage image;
    WavHeaderFacts facts;
    const std::int64_t dataLength = readWavHeader(input.get(), image, reporter, facts);
    if (facts.fault) return inputFaultStop(reporter, facts.fault, argv[1]);
    // Each repair of the header once per run, before the steps it changes.
    for (const Finding& finding : facts.findings) {
        if (isRepair(finding.code)) reporter.print(msg::headerRepair, finding.text.c_str());
    }
    // Once per run, right after the header it describes.
    warnUnlessStereo16Pcm(facts, reporter);
    if (dataLength < 10) {
        reporter.print(msg::inputTooShort, static_cast<int>(dataLength));
        return code(ExitCode::InputLength);
    }
    // Audio past what a RIFF header counts goes out as RF64; only a part
    // count past 32 bits (a tiny buffer on a huge file) is too long.
    if (const std::uint32_t partSize = settings.bufferSize & ~std::uint32_t{3};
        partSize != 0 && static_cast<std::uint64_t>(dataLength) / partSize >= 0xFFFFFFFFU) {
        reporter.print(msg::inputTooLong, static_cast<unsigned long long>(dataLength));
        return code(ExitCode::InputLength);
    }

    // Parts hold whole 4-byte frames.
    const std::uint32_t bufferSize = settings.bufferSize & ~std::uint32_t{3};
    Buffer buffer = allocateBuffer(bufferSize);
    if (!buffer) {
        reporter.print(msg::bufferAllocFailed, static_cast<int>(settings.bufferSize));
        return code(ExitCode::BufferAlloc);
    }
    settings.bufferSize = bufferSize;
    PassSettings passSettings = passSettingsOf(settings);
    const std::span<std::uint8_t> partBuffer(buffer.get(), bufferSize);
    const PartPlan plan = planParts(dataLength, bufferSize, reporter);

    // An output that could never be written (a FIFO, a pipe, a directory)
    // stops the run before any pass reads the audio, and without waiting.
    if (mayWriteOutput(passSettings, settings.duplicate)) {
        OpenRefusal refusal;
        if (!outputKindAccepted(argv[2], refusal)) return outputOpenStop(reporter, argv[2], refusalReason(refusal));
    }

    GainSet gains;
    if (passSettings.normalizeMode != NormalizeMode::None) {
        IoFault analysisFault;
        const StopReason stop =
            prepareGain(passSettings, plan, input.get(), partBuffer, gains, *keyboard, reporter, analysisFault);
        if (analysisFault) return inputFaultStop(reporter, analysisFault, argv[1]);
        // Unlike a key, a signal never lets the run go on to write a copy.
        if (stop == StopReason::Signal) return signalExitCode(pendingStopSignal());
    }
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());

    if (nothingToDo(passSettings, settings.duplicate)) {
        reporter.print(msg::nothingToDo);
        input.reset();
        buffer.reset();
        return code(ExitCode::InputOrNothingToDo);
    }

    std::FILE* opened = nullptr;
    OpenRefusal outputRefusal;
    const OutputOpen outputOpen = openOutput(argv[2], inputIdentity, opened, outputRefusal);
    if (outputOpen == OutputOpen::Interrupted) return signalExitCode(pendingStopSignal());
    if (outputOpen != OutputOpen::Opened) {
        // Nothing was truncated: writing over the input would destroy the
        // audio while it is being read.
        if (outputOpen == OutputOpen::SameAsInput) {
            reporter.print(msg::outputOpenFailed, argv[2]);
            reporter.print(msg::outputIsInput);
        } else {
            outputOpenStop(reporter, argv[2], refusalReason(outputRefusal));
        }
        input.reset();
        buffer.reset();
        return code(ExitCode::OutputOpen);
    }
    File output(opened);

    RunFaults faults;
    WavHeaderFacts again;
    readWavHeader(input.get(), image, reporter, again);
    keepFirst(faults.input, again.fault);
    // The header's length is fixed by the first write: the audio follows it.
    const bool ds64Room = needsRf64(wavHeaderBytes, static_cast<std::uint64_t>(dataLength));
    keepFirst(faults.output, writeWavHeader(output.get(), image, static_cast<std::uint64_t>(dataLength), ds64Room));
    PassResult pass;
    if (!faults) {
        pass = runProcessingPass(input.get(), output.get(), partBuffer, plan, gains, passSettings, *keyboard, reporter);
        keepFirst(faults.input, pass.readFault);
        keepFirst(faults.output, pass.writeFault);
    }
    // The header counts exactly the audio that reached the file, whatever
    // ended the pass; a part cut short by a full disk leaves no stray bytes
    // behind the counted frames.
    const std::uint64_t totalWritten = pass.totalWritten;
    const IoFault rewrite = writeWavHeader(output.get(), image, totalWritten, ds64Room);
    keepFirst(faults.output, rewrite);
    if (pass.writeFault && !rewrite) {
        keepFirst(faults.output,
                  truncateTo(output.get(), static_cast<std::int64_t>(outputHeaderBytes(ds64Room) + totalWritten)));
    }
    reporter.print(msg::newLine);
    reportFault(reporter, faults.input, msg::roleInput, argv[1]);
    reportFault(reporter, faults.output, msg::roleOutput, argv[2]);
    input.reset();
    // A close can be the first place a failed write shows.
    const IoFault closeFault = closeFile(output.release());
    if (!faults.output && closeFault) {
        keepFirst(faults.output, closeFault);
        reportFault(reporter, closeFault, msg::roleOutput, argv[2]);
    }
    buffer.reset();
    if (faults) return code(ExitCode::IoError);
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());
    return code(ExitCode::Ok);
}

}  // namespace tambrelo
