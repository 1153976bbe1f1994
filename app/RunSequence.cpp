#include "app/RunSequence.h"

#include <algorithm>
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
#include "level/SampleKernels.h"
#include "level/SilenceTrimmer.h"
#include "level/TrimSearch.h"
#include "platform/CheckedIo.h"
#include "platform/Messages.h"
#include "platform/OutputFile.h"
#include "platform/Signals.h"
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
        case IoStep::Rename: return msg::ioVerbRename;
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

// The pad byte behind an odd amount of audio, at the write position.
IoFault writePadByte(std::FILE* output, std::uint64_t audioBytes) {
    if (audioBytes % 2 == 0) return {};
    static constexpr std::uint8_t padByte[1] = {0};
    std::size_t written = 0;
    return writeExactly(output, padByte, written);
}

// A stop for a fault met before the output exists: a new line ends the
// status line, then the reason.
int inputFaultStop(const Reporter& reporter, const IoFault& fault, const char* path) {
    reporter.print(msg::newLine);
    reportFault(reporter, fault, msg::roleInput, path);
    return code(ExitCode::IoError);
}

// What a stop by key before the processing pass leaves: the plain copy
// alone, if asked for.
void stopAllButCopy(PassSettings& settings) {
    settings.cutLevel = 0;
    settings.swapChannels = 0;
    settings.normalizeMode = NormalizeMode::None;
}

// Where the trimmed output lies, found by the end search.
struct TrimDecision {
    SilenceTrimmer trimmer;
    bool allQuiet = false;
    StopReason stop = StopReason::None;
    IoFault readFault;
};

TrimDecision decideTrim(std::FILE* input, std::int64_t audioStart, const PartPlan& plan, const PassSettings& settings,
                        std::int32_t keepMs, const GainSet& gains, std::span<std::uint8_t> buffer, Keyboard& keyboard) {
    TrimDecision decision;
    const SampleFormat& format = settings.format;
    const std::uint64_t frameBytes = format.blockAlign();
    const std::uint64_t audioBytes = partEndPosition(plan, plan.partCount - 1, settings.bufferSize);
    const FrameSettings frames{settings.normalizeMode, gains, false};
    const TrimSearchResult found = findLoudEnds(input, {audioStart, audioBytes, settings.bufferSize}, buffer,
                                                loudFrameJudge(format, frames, settings.cutLevel), keyboard);
    decision.stop = found.stop;
    decision.readFault = found.readFault;
    if (found.stop != StopReason::None || found.readFault) return decision;
    const FrameRange kept = framesToKeep(found.loud, audioBytes / frameBytes, marginFrames(keepMs, format.rate));
    decision.trimmer = SilenceTrimmer(KeptBytes{kept.begin * frameBytes, kept.end * frameBytes});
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
    // A format the header declares but the tool does not handle is refused
    // before anything else: its bytes read as any other format would be
    // noise written as success.
    if (facts.formatState == FormatState::Unsupported) {
        reporter.print(msg::unsupportedFormat, facts.unsupportedText.c_str());
        return code(ExitCode::Unsupported);
    }
    const SampleFormat& format = facts.format;
    if (dataLength < 10) {
        reporter.print(msg::inputTooShort, static_cast<int>(dataLength));
        return code(ExitCode::InputLength);
    }
    if (dataLength > maxDataLength) {
        reporter.print(msg::inputTooLong, static_cast<unsigned long long>(dataLength));
        return code(ExitCode::InputLength);
    }

    // Parts hold whole frames: the size is rounded down to a multiple of the
    // block align, or up to one frame when smaller. A size below 4 bytes is
    // no buffer at all, as for every format before.
    const std::uint32_t blockAlign = format.blockAlign();
    const std::uint32_t bufferSize =
        settings.bufferSize < 4 ? 0 : std::max(blockAlign, settings.bufferSize - settings.bufferSize % blockAlign);
    Buffer buffer = allocateBuffer(bufferSize);
    if (!buffer) {
        reporter.print(msg::bufferAllocFailed, static_cast<int>(settings.bufferSize));
        return code(ExitCode::BufferAlloc);
    }
    settings.bufferSize = bufferSize;
    PassSettings passSettings = passSettingsOf(settings);
    passSettings.format = format;
    const std::span<std::uint8_t> partBuffer(buffer.get(), bufferSize);
    const PartPlan plan = planParts(dataLength, bufferSize, blockAlign, reporter);
    // A batch over mixed files still gets every output: mono is copied.
    if (passSettings.swapChannels != 0 && !hasChannelPairs(format)) reporter.print(msg::noChannelPair);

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

    // The ends of the loud audio are known before anything is written, so
    // the trim is the same for every part size.
    TrimDecision trim;
    // Audio shorter than one frame has no part and nothing to trim.
    if (passSettings.cutLevel != 0 && passSettings.normalizeMode != NormalizeMode::AnalyzeOnly && plan.partCount != 0) {
        trim = decideTrim(input.get(), facts.audioStart, plan, passSettings, settings.keepMs, gains, partBuffer,
                          *keyboard);
        if (trim.readFault) return inputFaultStop(reporter, trim.readFault, argv[1]);
        // A stop here is a stop of the analysis: a signal ends the run, a
        // key leaves the copy alone.
        if (trim.stop == StopReason::Signal) return signalExitCode(pendingStopSignal());
        if (trim.stop == StopReason::Key) stopAllButCopy(passSettings);
    }
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());

    if (nothingToDo(passSettings, settings.duplicate)) {
        reporter.print(msg::nothingToDo);
        input.reset();
        buffer.reset();
        return code(ExitCode::InputOrNothingToDo);
    }

    // Written beside the output and renamed over it at the end, so the
    // output path never holds half a file.
    OutputFile output;
    OpenRefusal outputRefusal;
    const OutputOpen outputOpen = output.open(argv[2], inputIdentity, outputRefusal);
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

    RunFaults faults;
    WavHeaderFacts again;
    readWavHeader(input.get(), image, reporter, again);
    keepFirst(faults.input, again.fault);
    std::size_t headerBytes = 0;
    keepFirst(faults.output,
              writeWavHeader(output.stream(), image, facts, static_cast<std::uint64_t>(dataLength), headerBytes));
    PassResult pass;
    if (!faults) {
        pass = runProcessingPass(input.get(), output.stream(), partBuffer, plan, gains, passSettings, trim.trimmer,
                                 *keyboard, reporter);
        keepFirst(faults.input, pass.readFault);
        keepFirst(faults.output, pass.writeFault);
        if (trim.allQuiet && pass.totalWritten != 0) reporter.print(msg::allQuiet, passSettings.cutLevel);
    }
    // The header counts exactly the audio that reached the file, whatever
    // ended the pass; a part cut short by a full disk leaves no stray bytes
    // behind the counted frames.
    const std::uint64_t totalWritten = pass.totalWritten;
    // An odd amount of audio (3-byte mono frames, say) is followed by the
    // pad byte that the RIFF size counts; after a failed write, behind the
    // frames that were written.
    const auto audioEnd = static_cast<std::int64_t>(headerBytes + totalWritten);
    IoFault untruthful;
    if (!pass.writeFault) untruthful = writePadByte(output.stream(), totalWritten);
    if (!untruthful) untruthful = writeWavHeader(output.stream(), image, facts, totalWritten, headerBytes);
    if (pass.writeFault && !untruthful) {
        untruthful = truncateTo(output.stream(), audioEnd);
        if (!untruthful && totalWritten % 2 != 0) untruthful = seekTo(output.stream(), audioEnd);
        if (!untruthful) untruthful = writePadByte(output.stream(), totalWritten);
    }
    keepFirst(faults.output, untruthful);
    reporter.print(msg::newLine);
    reportFault(reporter, faults.input, msg::roleInput, argv[1]);
    reportFault(reporter, faults.output, msg::roleOutput, argv[2]);
    input.reset();
    // A file whose header disagrees with its length never takes the output
    // path; one that agrees does, also after a key, a signal or a fault
    // stopped the pass. A close can be the first place a failed write
    // shows, and the rename can fail too: either keeps the old output.
    if (untruthful) {
        output.abandon();
    } else {
        const IoFault commitFault = output.commit();
        if (!faults.output && commitFault) {
            keepFirst(faults.output, commitFault);
            reportFault(reporter, commitFault, msg::roleOutput, argv[2]);
        }
    }
    buffer.reset();
    if (faults) return code(ExitCode::IoError);
    if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());
    return code(ExitCode::Ok);
}

}  // namespace tambrelo
