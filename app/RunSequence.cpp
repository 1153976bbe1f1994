#include "app/RunSequence.h"

#include <algorithm>
#include <array>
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
#include "level/SampleKernels.h"
#include "level/SilenceTrimmer.h"
#include "level/TrimSearch.h"
#include "platform/CheckedIo.h"
#include "platform/Messages.h"
#include "platform/OutputFile.h"
#include "platform/Signals.h"
#include "platform/SliceRing.h"
#include "platform/FileLength.h"
#include "wav/ChunkChain.h"
#include "wav/KeptChunks.h"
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

// A part buffer of bufferSize bytes and the few the passes may move a part
// by (ringShiftRoom).
Buffer allocateBuffer(std::uint32_t bufferSize) {
    if (bufferSize == 0) return Buffer(nullptr);
    const std::size_t size = std::size_t{bufferSize} + ringShiftRoom;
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

// The output header for n bytes of audio, headerBytes its length with the
// chunks that stand before the audio: the plain one, or with the kept chunks
// that stood before the audio in room bytes and the RIFF size counting those
// after it.
IoFault writeOutputHeader(std::FILE* output, std::FILE* input, const WavHeaderImage& image, const WavLayout& layout,
                          std::uint64_t n, bool ds64Room, const KeptChunkPlan* kept, std::uint64_t room,
                          const MetadataEdit& edit, std::size_t& headerBytes, IoFault& inputFault) {
    if (kept == nullptr) return writeWavHeader(output, image, layout, n, headerBytes, ds64Room);
    const std::vector<std::uint8_t> header = outputHeader(image, layout, n, ds64Room, room + kept->afterBytes());
    headerBytes = header.size() + room;
    return writeHeaderWithChunks(output, header, *kept, room, edit, input, inputFault);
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
    std::uint64_t cutAtStart = 0;                   // audio bytes left out before the kept ones
    std::uint64_t keptEnd = UINT64_MAX;             // the end of the kept bytes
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
    decision.cutAtStart = kept.begin * frameBytes;
    decision.keptEnd = kept.end * frameBytes;
    decision.allQuiet = !found.loud;
    return decision;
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
    // Kept metadata needs the chunks after the audio too.
    const HeaderScope scope = settings.keepMetadata != 0 ? HeaderScope::AllChunks : HeaderScope::Run;
    const std::int64_t dataLength = readWavHeader(input.get(), image, reporter, facts, fileLength, scope);
    if (facts.fault) return inputFaultStop(reporter, facts.fault, argv[1]);
    // A format the header declares but the tool does not handle is refused
    // before anything else: its bytes read as any other format would be
    // noise written as success.
    if (facts.notWav) {
        reporter.print(msg::notWavFile, facts.unsupportedText.c_str());
        return code(ExitCode::Unsupported);
    }
    if (facts.formatState == FormatState::Unsupported) {
        reporter.print(msg::unsupportedFormat, facts.unsupportedText.c_str());
        return code(ExitCode::Unsupported);
    }
    const SampleFormat& format = facts.format;
    if (dataLength < 10) {
        reporter.print(msg::inputTooShort, static_cast<int>(dataLength));
        return code(ExitCode::InputLength);
    }
    // Each repair of the header once per run that goes on to the audio,
    // before the steps it changes, and the chunks a kept-metadata output
    // cannot carry.
    for (const Finding& finding : facts.findings) {
        const bool notKept = scope == HeaderScope::AllChunks && finding.code == FindingCode::ChunkPastEnd;
        if (isRepair(finding.code) || notKept) reporter.print(msg::headerRepair, finding.text.c_str());
    }
    // Parts hold whole frames: the size is rounded down to a multiple of the
    // block align, or up to one frame when smaller. A size below 4 bytes is
    // no buffer at all, as for every format before.
    const std::uint32_t blockAlign = format.blockAlign();
    const std::uint32_t bufferSize =
        settings.bufferSize < 4 ? 0 : std::max(blockAlign, settings.bufferSize - settings.bufferSize % blockAlign);
    // Audio past what a RIFF header counts goes out as RF64; only a part
    // count past 32 bits (a tiny buffer on a huge file) is too long.
    if (bufferSize != 0 && static_cast<std::uint64_t>(dataLength) / bufferSize >= 0xFFFFFFFFU) {
        reporter.print(msg::inputTooLong, static_cast<unsigned long long>(dataLength));
        return code(ExitCode::InputLength);
    }
    Buffer buffer = allocateBuffer(bufferSize);
    if (!buffer) {
        reporter.print(msg::bufferAllocFailed, static_cast<int>(settings.bufferSize));
        return code(ExitCode::BufferAlloc);
    }
    settings.bufferSize = bufferSize;
    PassSettings passSettings = passSettingsOf(settings);
    passSettings.format = format;
    const std::span<std::uint8_t> partBuffer(buffer.get(), std::size_t{bufferSize} + ringShiftRoom);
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
    // With -km the chunks the input carries besides the audio go along,
    // planned first for the audio as it stands; the trim and the frames
    // written are known after the pass.
    const bool keep = settings.keepMetadata != 0 && facts.chunkWalk;
    const bool gain =
        passSettings.normalizeMode == NormalizeMode::Float || passSettings.normalizeMode == NormalizeMode::Integer;
    // The trim is known before the pass; a pass stopped early keeps less.
    const std::uint64_t keptEnd = std::min(static_cast<std::uint64_t>(dataLength), trim.keptEnd);
    MetadataEdit edit{trim.cutAtStart / blockAlign, (keptEnd - std::min(keptEnd, trim.cutAtStart)) / blockAlign, gain,
                      !gain && passSettings.swapChannels == 0 && passSettings.cutLevel == 0};
    const std::int64_t inputLength = fileLength(input.get());
    const RangeReader readInput = fileRangeReader(input.get(), faults.input);
    KeptChunkPlan kept;
    if (keep) kept = planKeptChunks(facts, inputLength, edit, readInput);
    const std::uint64_t room = kept.beforeBytes();
    // The header's length is fixed by the first write: the audio follows it.
    const bool ds64Room = needsRf64(outputHeader(image, facts, 0, false, 0).size() + room + kept.afterBytes(),
                                    static_cast<std::uint64_t>(dataLength));
    const KeptChunkPlan* carried = keep ? &kept : nullptr;

    WavHeaderFacts again;
    readWavHeader(input.get(), image, reporter, again);
    keepFirst(faults.input, again.fault);
    std::size_t headerBytes = 0;
    keepFirst(faults.output, writeOutputHeader(output.stream(), input.get(), image, facts,
                                               static_cast<std::uint64_t>(dataLength), ds64Room, carried, room, edit,
                                               headerBytes, faults.input));
    if (keep) keepFirst(faults.input, seekTo(input.get(), again.audioStart));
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
    // frames that were written. Kept chunks after the audio go behind it; when
    // they cannot all be written the header does not count them.
    const auto audioEnd = static_cast<std::int64_t>(headerBytes + totalWritten);
    IoFault untruthful;
    if (!pass.writeFault) untruthful = writePadByte(output.stream(), totalWritten);
    if (keep) {
        edit.keptFrames = totalWritten / blockAlign;
        kept = planKeptChunks(facts, inputLength, edit, readInput);
        if (!faults && !untruthful) {
            untruthful = writeKeptChunks(kept.after, kept, edit, input.get(), output.stream(), faults.input);
        } else {
            kept.after.clear();
        }
    }
    if (!untruthful) {
        untruthful = writeOutputHeader(output.stream(), input.get(), image, facts, totalWritten, ds64Room, carried,
                                       room, edit, headerBytes, faults.input);
    }
    if (pass.writeFault && !untruthful) {
        untruthful = truncateTo(output.stream(), audioEnd);
        if (!untruthful && totalWritten % 2 != 0) untruthful = seekTo(output.stream(), audioEnd);
        if (!untruthful) untruthful = writePadByte(output.stream(), totalWritten);
    }
    if (keep && !kept.droppedCues.empty()) {
        reporter.print(msg::cuePointsDropped, static_cast<unsigned>(kept.droppedCues.size()));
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
