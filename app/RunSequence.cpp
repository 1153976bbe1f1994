#include "app/RunSequence.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "app/CheckMode.h"
#include "app/Options.h"
#include "app/PartPlan.h"
#include "app/Report.h"
#include "app/RunSettings.h"
#include "app/Usage.h"
#include "level/AnalysisPass.h"
#include "level/ProcessingPass.h"
#include "level/kernels/SampleKernels.h"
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

// The line without the carriage returns and newlines around it.
std::string lineOf(const std::string& text) {
    const std::size_t first = text.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of("\r\n");
    return text.substr(first, last - first + 1);
}

// Prints a message of a stop and keeps it for the report, whose exit
// message holds every line printed for the stop, joined by blanks.
__attribute__((format(printf, 3, 4))) void sayStop(RunReport& report, const Reporter& reporter, const char* format,
                                                   ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    reporter.print("%s", text.c_str());
    const std::string line = lineOf(text);
    if (line.empty()) return;
    report.exit.message = report.exit.message ? *report.exit.message + " " + line : line;
}

// The stop of an output that cannot be opened, with its reason.
int outputOpenStop(RunReport& report, const Reporter& reporter, const char* path, const char* reason) {
    sayStop(report, reporter, msg::outputOpenFailed, path);
    sayStop(report, reporter, msg::openFailureReason, reason);
    report.exit.word = ExitWord::OutputOpen;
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
void reportFault(RunReport& report, const Reporter& reporter, const IoFault& fault, const char* role,
                 const char* path) {
    if (!fault) return;
    sayStop(report, reporter, msg::ioFault, faultVerb(fault.step), role, path, faultReason(fault));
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
int inputFaultStop(RunReport& report, const Reporter& reporter, const IoFault& fault, const char* path) {
    reporter.print(msg::newLine);
    reportFault(report, reporter, fault, msg::roleInput, path);
    report.exit.word = ExitWord::IoError;
    return code(ExitCode::IoError);
}

int signalStop(RunReport& report) {
    report.exit.word = ExitWord::Signal;
    return signalExitCode(pendingStopSignal());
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
    std::uint64_t audioBytes = 0;  // the audio the search looked at
    bool ran = false;
};

TrimDecision decideTrim(std::FILE* input, std::int64_t audioStart, const PartPlan& plan, const PassSettings& settings,
                        std::int32_t keepMs, const GainSet& gains, std::span<std::uint8_t> buffer, Keyboard& keyboard) {
    TrimDecision decision;
    const SampleFormat& format = settings.format;
    const std::uint64_t frameBytes = format.blockAlign();
    const std::uint64_t audioBytes = partEndPosition(plan, plan.partCount - 1, settings.bufferSize);
    decision.ran = true;
    decision.audioBytes = audioBytes;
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

ReportOutputWay wayOf(OutputFile::Way way) {
    switch (way) {
        case OutputFile::Way::InPlace: return ReportOutputWay::InPlace;
        case OutputFile::Way::Temporary: return ReportOutputWay::Renamed;
        case OutputFile::Way::Direct: break;
    }
    return ReportOutputWay::Direct;
}

// What the header reader saw, as the report shows it.
ReportHeader headerSection(const WavLayout& layout, std::int64_t dataLength) {
    ReportHeader header;
    for (const ChunkEntry& chunk : layout.chunks) {
        header.chunks.push_back({std::string(chunk.id.begin(), chunk.id.end()), chunk.offset, chunk.size});
    }
    header.chunkWalk = layout.chunkWalk;
    header.fallback = layout.fallback;
    header.rf64 = layout.rf64;
    header.audioStart = layout.audioStart;
    header.audioLength = dataLength;
    // The walk, or a search that found the data tag, read its size field.
    if (layout.chunkWalk || layout.audioStart > 36) header.dataSizeField = layout.dataSizeField;
    if (layout.formatState != FormatState::Assumed) {
        const SampleFormat& format = layout.format;
        ReportDeclaredFormat declared;
        declared.state =
            layout.formatState == FormatState::Read ? ReportFormatState::Read : ReportFormatState::Unsupported;
        declared.formatTag = format.formatTag;
        declared.channels = format.channels;
        declared.rate = format.rate;
        declared.bits = format.bits;
        if (format.formatTag == extensibleFormatTag) {
            declared.validBits = format.validBits;
            declared.channelMask = format.channelMask;
        }
        if (layout.formatState == FormatState::Unsupported) declared.unsupportedText = layout.unsupportedText;
        header.declaredFormat = declared;
    }
    for (const Finding& finding : layout.findings) header.findings.push_back({findingWord(finding.code), finding.text});
    return header;
}

// The audio as the passes treat it.
ReportFormat formatSection(const SampleFormat& format, std::int64_t dataLength) {
    ReportFormat section;
    section.encoding = format.isFloat() ? ReportEncoding::Float : ReportEncoding::Pcm;
    section.bits = format.bits;
    section.channels = format.channels;
    section.rate = format.rate;
    section.blockAlign = format.blockAlign();
    section.frames = dataLength > 0 ? static_cast<std::uint64_t>(dataLength) / section.blockAlign : 0;
    return section;
}

ReportPlan planSection(const PartPlan& plan, std::uint32_t bufferSize, std::uint32_t blockAlign) {
    ReportPlan section;
    section.partBytes = bufferSize;
    section.partFrames = bufferSize / blockAlign;
    section.parts = plan.partCount;
    section.lastPartBytes = plan.lastPartLength;
    section.droppedBytes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(plan.dataLength) % blockAlign);
    return section;
}

// The form of an output header: RF64, or by its "fmt " chunk the 16-byte
// PCM form, the 18-byte float one with its "fact" chunk, or the extensible.
HeaderForm headerFormOf(const std::vector<std::uint8_t>& header) {
    if (header.size() >= 4 && std::memcmp(header.data(), "RF64", 4) == 0) return HeaderForm::Rf64;
    for (std::size_t at = 12; at + 8 <= header.size();) {
        const std::uint32_t size = loadLe32(header.data() + at + 4);
        if (std::memcmp(header.data() + at, "fmt ", 4) == 0) {
            if (size == 18) return HeaderForm::FloatFact;
            return size >= 40 ? HeaderForm::Extensible : HeaderForm::Canonical44;
        }
        at += 8 + size + (size % 2);
    }
    return HeaderForm::Canonical44;
}

ReportAnalysis analysisSection(const AnalysisFigures& figures, const PassSettings& before, const GainSet& gains,
                               StopReason stop, bool readFault) {
    ReportAnalysis analysis;
    analysis.partsAnalyzed = figures.partsAnalyzed;
    analysis.maxClips = before.maxClips;
    analysis.signLimit = before.signLimit;
    for (const ChannelPeak& peak : figures.peaks) {
        ReportChannelPeak channel;
        channel.peak = peak.level;
        if (peak.level != 0) channel.firstFrame = peak.firstFrame;
        analysis.channels.push_back(channel);
    }
    analysis.referenceLevel = figures.referenceLevel;
    analysis.statusPeakLevel = figures.peakLevel;
    if (figures.partsAnalyzed != 0) {
        analysis.statusPeekDb = figures.statusPeekDb;
        analysis.statusMaxclipDb = figures.statusMaxclipDb;
    }
    for (std::size_t i = 0; i < reportClipBudgets.size(); ++i) {
        analysis.clipBudget.push_back({reportClipBudgets[i], static_cast<double>(figures.budgetReferences[i])});
    }
    const bool silent = std::all_of(figures.peaks.begin(), figures.peaks.end(),
                                    [](const ChannelPeak& peak) { return peak.level == 0; });
    if (readFault || stop != StopReason::None) {
        analysis.stop = readFault ? AnalysisStop::ReadFault
                                  : (stop == StopReason::Key ? AnalysisStop::Key : AnalysisStop::Signal);
        analysis.reason = GainReason::Stopped;
        return analysis;
    }
    if (figures.signLimitReached) analysis.stop = AnalysisStop::SignLimit;
    if (figures.referenceLevel >= before.signLimit) {
        analysis.reason = GainReason::LoudEnough;
        return analysis;
    }
    analysis.reason = silent ? GainReason::Silent : GainReason::Normalized;
    analysis.floatGain = gains.floatGain;
    analysis.fixedGain = gains.fixedGain;
    return analysis;
}

// The gain the processing pass applies, if any.
std::optional<ReportGain> gainSection(const PassSettings& settings, const GainSet& gains) {
    const bool integer = settings.normalizeMode == NormalizeMode::Integer;
    if (settings.normalizeMode != NormalizeMode::Float && !integer) return std::nullopt;
    ReportGain gain;
    gain.source = settings.gainTenthsDb != 0 ? GainSource::FixedDb : GainSource::Analysis;
    gain.arithmetic = integer ? GainArithmetic::Integer : GainArithmetic::Float;
    gain.factor = integer ? static_cast<double>(gains.fixedGain) / 4096.0 : static_cast<double>(gains.floatGain);
    if (integer) gain.fixedGain = gains.fixedGain;
    if (settings.gainTenthsDb != 0) gain.tenthsDb = static_cast<std::int32_t>(settings.gainTenthsDb);
    return gain;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every step after the options, filling the report as it goes; returns
// the exit code and leaves the exit word and message in the report.
int runSteps(const char* const* argv, RunSettings& settings, const Reporter& reporter, Keyboard* keyboard,
             RunReport& report) {
    if (pendingStopSignal() != 0) return signalStop(report);

    // Only a regular file: a directory, a FIFO or a device is no WAV file,
    // and opening a FIFO would wait for a writer.
    FileIdentity inputIdentity;
    OpenRefusal inputRefusal;
    File input(openRegularInput(argv[1], inputIdentity, inputRefusal));
    report.input = ReportInput{argv[1], std::nullopt, std::nullopt};
    if (!input) {
        sayStop(report, reporter, msg::inputOpenFailed, argv[1]);
        sayStop(report, reporter, msg::openFailureReason, refusalReason(inputRefusal));
        report.exit.word = ExitWord::InputOpen;
        return code(ExitCode::InputOrNothingToDo);
    }
    if (const std::int64_t length = fileLength(input.get()); length >= 0) {
        report.input->fileSize = static_cast<std::uint64_t>(length);
    }
    // The passes poll the keyboard; the terminal mode lasts until this returns.
    std::optional<ConsoleKeyboard> console;
    if (keyboard == nullptr) keyboard = &console.emplace();

    WavHeaderImage image;
    WavHeaderFacts facts;
    // Kept metadata needs the chunks after the audio too.
    const HeaderScope scope = settings.keepMetadata != 0 ? HeaderScope::AllChunks : HeaderScope::Run;
    const std::int64_t dataLength = readWavHeader(input.get(), image, reporter, facts, fileLength, scope);
    if (facts.fault) return inputFaultStop(report, reporter, facts.fault, argv[1]);
    report.input->header = headerSection(facts, dataLength);
    // A format the header declares but the tool does not handle is refused
    // before anything else: its bytes read as any other format would be
    // noise written as success.
    if (facts.notWav) {
        sayStop(report, reporter, msg::notWavFile, facts.unsupportedText.c_str());
        report.exit.word = ExitWord::Unsupported;
        return code(ExitCode::Unsupported);
    }
    if (facts.formatState == FormatState::Unsupported) {
        sayStop(report, reporter, msg::unsupportedFormat, facts.unsupportedText.c_str());
        report.exit.word = ExitWord::Unsupported;
        return code(ExitCode::Unsupported);
    }
    const SampleFormat& format = facts.format;
    report.format = formatSection(format, dataLength);
    if (dataLength < 10) {
        sayStop(report, reporter, msg::inputTooShort, static_cast<int>(dataLength));
        report.exit.word = ExitWord::TooShort;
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
        sayStop(report, reporter, msg::inputTooLong, static_cast<unsigned long long>(dataLength));
        report.exit.word = ExitWord::TooLong;
        return code(ExitCode::InputLength);
    }
    Buffer buffer = allocateBuffer(bufferSize);
    if (!buffer) {
        sayStop(report, reporter, msg::bufferAllocFailed, static_cast<int>(settings.bufferSize));
        report.exit.word = ExitWord::Buffer;
        return code(ExitCode::BufferAlloc);
    }
    settings.bufferSize = bufferSize;
    PassSettings passSettings = passSettingsOf(settings);
    passSettings.format = format;
    const std::span<std::uint8_t> partBuffer(buffer.get(), std::size_t{bufferSize} + ringShiftRoom);
    const PartPlan plan = planParts(dataLength, bufferSize, blockAlign, reporter);
    report.plan = planSection(plan, bufferSize, blockAlign);
    const std::size_t channels = format.channels;
    // A batch over mixed files still gets every output: mono is copied.
    if (passSettings.swapChannels != 0 && !hasChannelPairs(format)) reporter.print(msg::noChannelPair);

    // An output that could never be written (a FIFO, a pipe, a directory)
    // stops the run before any pass reads the audio, and without waiting.
    if (mayWriteOutput(passSettings, settings.duplicate)) {
        OpenRefusal refusal;
        if (!outputKindAccepted(argv[2], refusal)) {
            return outputOpenStop(report, reporter, argv[2], refusalReason(refusal));
        }
    }

    GainSet gains;
    bool keyStopped = false;
    if (passSettings.normalizeMode != NormalizeMode::None) {
        const PassSettings before = passSettings;
        const bool analyzes = passSettings.gainTenthsDb == 0;
        AnalysisFigures figures;
        figures.peaks.resize(channels);
        IoFault analysisFault;
        const auto started = std::chrono::steady_clock::now();
        const StopReason stop = prepareGain(passSettings, plan, input.get(), partBuffer, gains, *keyboard, reporter,
                                            analysisFault, &figures);
        if (analyzes) {
            report.analysis = analysisSection(figures, before, gains, stop, static_cast<bool>(analysisFault));
            report.time.emplace().analysis = ReportPassTime{secondsSince(started), figures.bytesRead};
        }
        keyStopped = stop == StopReason::Key;
        if (analysisFault) return inputFaultStop(report, reporter, analysisFault, argv[1]);
        // Unlike a key, a signal never lets the run go on to write a copy.
        if (stop == StopReason::Signal) return signalStop(report);
    }

    // The ends of the loud audio are known before anything is written, so
    // the trim is the same for every part size.
    TrimDecision trim;
    // Audio shorter than one frame has no part and nothing to trim.
    if (passSettings.cutLevel != 0 && passSettings.normalizeMode != NormalizeMode::AnalyzeOnly && plan.partCount != 0) {
        trim = decideTrim(input.get(), facts.audioStart, plan, passSettings, settings.keepMs, gains, partBuffer,
                          *keyboard);
        if (trim.readFault) return inputFaultStop(report, reporter, trim.readFault, argv[1]);
        // A stop here is a stop of the analysis: a signal ends the run, a
        // key leaves the copy alone.
        if (trim.stop == StopReason::Signal) return signalStop(report);
        if (trim.stop == StopReason::Key) {
            stopAllButCopy(passSettings);
            keyStopped = true;
        }
    }
    if (pendingStopSignal() != 0) return signalStop(report);

    if (nothingToDo(passSettings, settings.duplicate)) {
        sayStop(report, reporter, msg::nothingToDo);
        report.exit.word = ExitWord::NothingToDo;
        input.reset();
        buffer.reset();
        return code(ExitCode::InputOrNothingToDo);
    }

    // Written beside the output and renamed over it at the end, so the
    // output path never holds half a file.
    OutputFile output;
    OpenRefusal outputRefusal;
    const OutputOpen outputOpen = output.open(argv[2], inputIdentity, outputRefusal);
    if (outputOpen == OutputOpen::Interrupted) return signalStop(report);
    if (outputOpen != OutputOpen::Opened) {
        // Nothing was truncated: writing over the input would destroy the
        // audio while it is being read.
        if (outputOpen == OutputOpen::SameAsInput) {
            sayStop(report, reporter, msg::outputOpenFailed, argv[2]);
            sayStop(report, reporter, msg::outputIsInput);
            report.exit.word = ExitWord::OutputOpen;
        } else {
            outputOpenStop(report, reporter, argv[2], refusalReason(outputRefusal));
        }
        input.reset();
        buffer.reset();
        return code(ExitCode::OutputOpen);
    }

    report.output = ReportOutput{argv[2], HeaderForm::Canonical44, 0, 0, 0, OutputEnd::Complete};
    report.output->way = wayOf(output.way());
    report.gain = gainSection(passSettings, gains);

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
    // The output is about as long as the input, and shorter only when cut.
    if (inputLength > 0) output.reserve(static_cast<std::uint64_t>(inputLength));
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
        const auto started = std::chrono::steady_clock::now();
        pass = runProcessingPass(input.get(), output.stream(), partBuffer, plan, gains, passSettings, trim.trimmer,
                                 *keyboard, reporter);
        if (!report.time) report.time.emplace();
        report.time->processing = ReportPassTime{secondsSince(started), pass.figures.bytesRead};
        keepFirst(faults.input, pass.readFault);
        keepFirst(faults.output, pass.writeFault);
        if (trim.allQuiet && pass.totalWritten != 0) reporter.print(msg::allQuiet, passSettings.cutLevel);
        if (report.gain) {
            report.gain->clampedPerChannel = pass.figures.clamped;
            report.gain->clampedPerChannel.resize(channels, 0);
        }
        if (passSettings.cutLevel != 0 && trim.ran) {
            const std::uint64_t keptEndBytes = std::min(trim.keptEnd, trim.audioBytes);
            report.trim = ReportTrim{passSettings.cutLevel, format.rate, trim.cutAtStart / blockAlign,
                                     (trim.audioBytes - keptEndBytes) / blockAlign};
            report.trim->keepMs = settings.keepMs;
            report.trim->allQuiet = trim.allQuiet;
        }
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
    reportFault(report, reporter, faults.input, msg::roleInput, argv[1]);
    reportFault(report, reporter, faults.output, msg::roleOutput, argv[2]);
    input.reset();
    // A file whose header disagrees with its length never takes the output
    // path; one that agrees does, also after a key, a signal or a fault
    // stopped the pass. A close can be the first place a failed write
    // shows, and the rename can fail too: either keeps the old output.
    // The form the header took, for the report.
    report.output->headerForm =
        headerFormOf(outputHeader(image, facts, totalWritten, ds64Room, room + kept.afterBytes()));
    if (untruthful) {
        output.abandon();
        report.output->atPath = false;
    } else {
        const IoFault commitFault = output.commit();
        report.output->atPath = !commitFault;
        if (!faults.output && commitFault) {
            keepFirst(faults.output, commitFault);
            reportFault(report, reporter, commitFault, msg::roleOutput, argv[2]);
        }
    }
    buffer.reset();
    report.output->audioBytes = totalWritten;
    report.output->frames = totalWritten / blockAlign;
    report.output->headerBytes = static_cast<std::uint32_t>(headerBytes);
    if (faults) {
        report.output->end = OutputEnd::IoError;
        report.exit.word = ExitWord::IoError;
        return code(ExitCode::IoError);
    }
    if (pass.stop == StopReason::Key) report.output->end = OutputEnd::Key;
    if (pass.stop == StopReason::Signal || pendingStopSignal() != 0) {
        report.output->end = OutputEnd::Signal;
        return signalStop(report);
    }
    report.exit.word = keyStopped || pass.stop == StopReason::Key ? ExitWord::StoppedByKey : ExitWord::Ok;
    return code(ExitCode::Ok);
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
    const auto started = std::chrono::steady_clock::now();
    RunSettings settings;
    parseOptions(argc, argv, settings);
    // A report over either file would destroy it, so such a run does not start.
    if (settings.reportPath && (reportPathNames(*settings.reportPath, argv[1]) ||
                                reportPathNames(*settings.reportPath, argv[2]))) {
        reporter.print(msg::reportIsRunFile, settings.reportPath->c_str());
        return code(ExitCode::OutputOpen);
    }
    RunReport report;
    report.argv.assign(argv, argv + argc);
    int exitCode = 0;
    // Anything that escapes the steps is a fault of the tool, as the entry
    // point says too; caught here, it still gets its report.
    try {
        exitCode = runSteps(argv, settings, reporter, keyboard, report);
    } catch (const std::exception& error) {
        sayStop(report, reporter, msg::internalError, error.what());
        report.exit.word = ExitWord::Internal;
        exitCode = code(ExitCode::Internal);
    }
    if (!settings.reportPath) return exitCode;
    report.exit.code = exitCode;
    if (!report.time) report.time.emplace();
    report.time->totalSeconds = secondsSince(started);
    if (const ReportWrite written = writeReport(report, *settings.reportPath); !written) {
        reporter.print(msg::reportWriteFailed, settings.reportPath->c_str(), std::strerror(written.error));
        // A script that asked for a report must not take the run for a success without one.
        if (exitCode == code(ExitCode::Ok)) exitCode = code(ExitCode::IoError);
    }
    return exitCode;
}

}  // namespace tambrelo
