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
#include "level/SilenceTrimmer.h"
#include "level/TrimSearch.h"
#include "platform/CheckedIo.h"
#include "platform/Signals.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

// After a run whose every frame lay within the cut level.
constexpr const char* allQuietMessage = "\nAll of the audio lies within the cut level (%d): only its first frame is kept.";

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

int code(ExitCode exitCode) { return static_cast<int>(exitCode); }

bool nothingToDo(const RunSettings& settings) {
    const bool noStep = settings.duplicate == 0 && settings.swapChannels == 0 && settings.cutLevel == 0 &&
                        settings.normalizeMode == NormalizeMode::None;
    return noStep || settings.normalizeMode == NormalizeMode::AnalyzeOnly;
}

const char* faultVerb(IoStep step) {
    switch (step) {
        case IoStep::Write: return "write";
        case IoStep::Seek: return "seek in";
        case IoStep::Truncate: return "truncate";
        case IoStep::Close: return "close";
        default: return "read";
    }
}

// One line naming the file and the system's reason.
void reportFault(const Reporter& reporter, const IoFault& fault, const char* role, const char* path) {
    if (!fault) return;
    reporter.print("Can't %s %s file (%s): %s\n", faultVerb(fault.step), role, path, faultReason(fault));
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
    reporter.print("\n");
    reportFault(reporter, fault, "input", path);
    return code(ExitCode::IoError);
}

// What a stop by key before the processing pass leaves: the plain copy
// alone, if asked for.
void stopAllButCopy(RunSettings& settings) {
    settings.cutLevel = 0;
    settings.swapChannels = 0;
    settings.normalizeMode = NormalizeMode::None;
}

// The sample rate of the format block, where the margin of the trim is
// counted in milliseconds.
std::uint32_t sampleRateOf(const WavHeaderImage& image) { return loadLe32(image.formatData.data() + 4); }

// Where the trimmed output lies, found by the end search.
struct TrimDecision {
    SilenceTrimmer trimmer;
    bool allQuiet = false;
    StopReason stop = StopReason::None;
    IoFault readFault;
};

TrimDecision decideTrim(std::FILE* input, std::int64_t audioStart, const WavHeaderImage& image,
                        const PartPlan& plan, const RunSettings& settings, const GainSet& gains,
                        std::span<std::uint8_t> buffer, Keyboard& keyboard) {
    TrimDecision decision;
    const std::uint64_t audioBytes = partEndPosition(plan, plan.partCount - 1, settings.bufferSize);
    const FrameSettings frames{settings.normalizeMode, gains, false};
    const TrimSearchResult found = findLoudEnds(input, {audioStart, audioBytes, settings.bufferSize}, buffer,
                                                loudFrameJudge(frames, settings.cutLevel), keyboard);
    decision.stop = found.stop;
    decision.readFault = found.readFault;
    if (found.stop != StopReason::None || found.readFault) return decision;
    const FrameRange kept =
        framesToKeep(found.loud, audioBytes / 4, marginFrames(settings.keepMs, sampleRateOf(image)));
    decision.trimmer = SilenceTrimmer(KeptBytes{kept.begin * 4, kept.end * 4});
    decision.allQuiet = !found.loud;
    return decision;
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

    // Only a regular file: a directory, a FIFO or a device is no WAV file,
    // and opening a FIFO would wait for a writer.
    FileIdentity inputIdentity;
    File input(openRegularInput(argv[1], inputIdentity));
    if (!input) {
        reporter.print("Can't open input file (%s)!\n", argv[1]);
        return code(ExitCode::InputOrNothingToDo);
    }
    // The passes poll the keyboard; the terminal mode lasts until this returns.
    std::optional<ConsoleKeyboard> console;
    if (keyboard == nullptr) keyboard = &console.emplace();

    WavHeaderImage image;
    WavHeaderFacts facts;
    const std::int64_t dataLength = readWavHeader(input.get(), image, reporter, facts);
    if (facts.fault) return inputFaultStop(reporter, facts.fault, argv[1]);
    if (dataLength < 10) {
        reporter.print("Input file too short! (%d bytes)\n", static_cast<int>(dataLength));
        return code(ExitCode::InputLength);
    }
    if (dataLength > maxDataLength) {
        reporter.print("Input file too long! (%llu bytes)\n", static_cast<unsigned long long>(dataLength));
        return code(ExitCode::InputLength);
    }
    // Once per run, and only for a run that goes on to the audio.
    warnUnlessStereo16Pcm(facts, reporter);

    // Parts hold whole 4-byte frames.
    const std::uint32_t bufferSize = settings.bufferSize & ~std::uint32_t{3};
    Buffer buffer = allocateBuffer(bufferSize);
    if (!buffer) {
        reporter.print("Can't alloc buffer (%d bytes)!\n", static_cast<int>(settings.bufferSize));
        return code(ExitCode::BufferAlloc);
    }
    settings.bufferSize = bufferSize;
    const std::span<std::uint8_t> partBuffer(buffer.get(), bufferSize);
    const PartPlan plan = planParts(dataLength, bufferSize, reporter);

    GainSet gains;
    if (settings.normalizeMode != NormalizeMode::None) {
        IoFault analysisFault;
        const StopReason stop =
            prepareGain(settings, plan, input.get(), partBuffer, gains, *keyboard, reporter, &analysisFault);
        if (analysisFault) return inputFaultStop(reporter, analysisFault, argv[1]);
        // Unlike a key, a signal never lets the run go on to write a copy.
        if (stop == StopReason::Signal) return signalExitCode(pendingStopSignal());
    }

    // The ends of the loud audio are known before anything is written, so
    // the trim is the same for every part size.
    TrimDecision trim;
    if (settings.cutLevel != 0 && settings.normalizeMode != NormalizeMode::AnalyzeOnly) {
        trim = decideTrim(input.get(), facts.audioStart, image, plan, settings, gains, partBuffer, *keyboard);
        if (trim.readFault) return inputFaultStop(reporter, trim.readFault, argv[1]);
        // A stop here is a stop of the analysis: a signal ends the run, a
        // key leaves the copy alone.
        if (trim.stop == StopReason::Signal) return signalExitCode(pendingStopSignal());
        if (trim.stop == StopReason::Key) stopAllButCopy(settings);
    }
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());

    if (nothingToDo(settings)) {
        reporter.print("\nNothing to do. Exiting.");
        input.reset();
        buffer.reset();
        return code(ExitCode::InputOrNothingToDo);
    }

    std::FILE* opened = nullptr;
    const OutputOpen outputOpen = openOutput(argv[2], inputIdentity, opened);
    if (outputOpen != OutputOpen::Opened) {
        reporter.print("\nCan't open output file for writing (%s)!\n", argv[2]);
        // Nothing was truncated: writing over the input would destroy the
        // audio while it is being read.
        if (outputOpen == OutputOpen::SameAsInput) reporter.print("Output file is the input file!\n");
        input.reset();
        buffer.reset();
        return code(ExitCode::OutputOpen);
    }
    File output(opened);

    RunFaults faults;
    WavHeaderFacts again;
    readWavHeader(input.get(), image, reporter, again);
    keepFirst(faults.input, again.fault);
    keepFirst(faults.output, writeWavHeader(output.get(), image, static_cast<std::uint32_t>(dataLength)));
    PassResult pass;
    if (!faults) {
        pass = runProcessingPass(input.get(), output.get(), partBuffer, plan, gains, settings, trim.trimmer,
                                 *keyboard, reporter);
        keepFirst(faults.input, pass.readFault);
        keepFirst(faults.output, pass.writeFault);
        if (trim.allQuiet && pass.totalWritten != 0) reporter.print(allQuietMessage, settings.cutLevel);
    }
    // The header counts exactly the audio that reached the file, whatever
    // ended the pass; a part cut short by a full disk leaves no stray bytes
    // behind the counted frames.
    const auto totalWritten = static_cast<std::uint32_t>(pass.totalWritten);
    const IoFault rewrite = writeWavHeader(output.get(), image, totalWritten);
    keepFirst(faults.output, rewrite);
    if (pass.writeFault && !rewrite) {
        keepFirst(faults.output, truncateTo(output.get(), static_cast<std::int64_t>(wavHeaderBytes) + totalWritten));
    }
    reporter.print("\n");
    reportFault(reporter, faults.input, "input", argv[1]);
    reportFault(reporter, faults.output, "output", argv[2]);
    input.reset();
    // A close can be the first place a failed write shows.
    const IoFault closeFault = closeFile(output.release());
    if (!faults.output && closeFault) {
        keepFirst(faults.output, closeFault);
        reportFault(reporter, closeFault, "output", argv[2]);
    }
    buffer.reset();
    if (faults) return code(ExitCode::IoError);
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());
    return code(ExitCode::Ok);
}

}  // namespace tambrelo
