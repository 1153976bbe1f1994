#include "app/RunSequence.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/BatchFiles.h"
#include "app/CheckMode.h"
#include "app/LoudnessRun.h"
#include "app/Options.h"
#include "app/OutputStage.h"
#include "app/PartPlan.h"
#include "app/PictureOutput.h"
#include "app/Report.h"
#include "app/ReportSections.h"
#include "app/RunSettings.h"
#include "app/RunState.h"
#include "app/RunStops.h"
#include "app/RunSummary.h"
#include "app/Usage.h"
#include "level/AnalysisPass.h"
#include "level/ProcessingPass.h"
#include "level/kernels/SampleKernels.h"
#include "level/SilenceTrimmer.h"
#include "level/Steps.h"
#include "level/TrimSearch.h"
#include "platform/CheckedIo.h"
#include "platform/FileLength.h"
#include "platform/FilePlace.h"
#include "platform/Messages.h"
#include "platform/Signals.h"
#include "platform/SliceRing.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

// A part buffer of bufferSize bytes and the few the passes may move a part
// by (ringShiftRoom).
Buffer allocateBuffer(std::uint32_t bufferSize) {
    if (bufferSize == 0) return Buffer(nullptr);
    const std::size_t size = std::size_t{bufferSize} + ringShiftRoom;
    return Buffer(static_cast<std::uint8_t*>(::operator new[](size, bufferAlignment, std::nothrow)));
}

// One step of a run: nothing when the run goes on, else its exit code.
using Step = std::optional<int> (*)(RunState&);

std::optional<int> openInput(RunState& run) {
    if (pendingStopSignal() != 0) return signalStopBeforeOutput(run.report, run.reporter, run.outputPath);
    // Only a regular file: a directory, a FIFO or a device is no WAV file,
    // and opening a FIFO would wait for a writer.
    OpenRefusal refusal;
    run.input.reset(openRegularInput(run.inputPath, run.inputIdentity, refusal));
    run.report.input = ReportInput{run.inputPath, std::nullopt, std::nullopt};
    if (!run.input) {
        sayStop(run.report, run.reporter, msg::inputOpenFailed, run.inputPath);
        sayStop(run.report, run.reporter, msg::openFailureReason, refusalReason(refusal));
        return stop(run.report, ExitWord::InputOpen);
    }
    if (const std::int64_t length = fileLength(run.input.get()); length >= 0) {
        run.report.input->fileSize = static_cast<std::uint64_t>(length);
    }
    if (run.keyboard == nullptr) run.keyboard = &run.console.emplace();
    return std::nullopt;
}

// Kept metadata needs the chunks after the audio too.
HeaderScope headerScope(const RunSettings& settings) {
    return settings.keepMetadata != 0 ? HeaderScope::AllChunks : HeaderScope::Run;
}

std::optional<int> readHeader(RunState& run) {
    // The fixed fields as read; the output's header is made from the layout.
    WavHeaderImage image;
    const WavLayout& facts = run.facts;
    run.dataLength = readWavHeader(run.input.get(), image, run.reporter, run.facts, fileLength,
                                   headerScope(run.settings));
    if (facts.fault) return inputFaultStop(run.report, run.reporter, facts.fault, run.inputPath);
    run.report.input->header = headerSection(facts, run.dataLength);
    // A format the header declares but the tool does not handle is refused
    // before anything else: its bytes read as any other format would be
    // noise written as success.
    if (facts.notWav) {
        sayStop(run.report, run.reporter, msg::notWavFile, facts.unsupportedText.c_str());
        return stop(run.report, ExitWord::Unsupported);
    }
    if (facts.formatState == FormatState::Unsupported) {
        sayStop(run.report, run.reporter, msg::unsupportedFormat, facts.unsupportedText.c_str());
        return stop(run.report, ExitWord::Unsupported);
    }
    run.report.format = formatSection(facts.format, run.dataLength);
    return std::nullopt;
}

std::optional<int> checkTooShort(RunState& run) {
    if (run.dataLength < 10) {
        run.report.input->header->tooShortBytes = static_cast<std::int32_t>(run.dataLength);
        sayStop(run.report, run.reporter, msg::inputTooShort, static_cast<int>(run.dataLength));
        return stop(run.report, ExitWord::TooShort);
    }
    // Each repair of the header once per run that goes on to the audio,
    // before the steps it changes, and the chunks a kept-metadata output
    // cannot carry.
    const bool allChunks = headerScope(run.settings) == HeaderScope::AllChunks;
    for (const Finding& finding : run.facts.findings) {
        const bool notKept = allChunks && (finding.code == FindingCode::ChunkPastEnd ||
                                           finding.code == FindingCode::TrailingBytes);
        if (isRepair(finding.code) || notKept) run.reporter.print(msg::headerRepair, finding.text.c_str());
    }
    return std::nullopt;
}

std::optional<int> prepareBuffer(RunState& run) {
    // Parts hold whole frames: the size is rounded down to a multiple of the
    // block align, or up to one frame when smaller. A size below 4 bytes is
    // no buffer at all, as for every format before.
    const std::uint32_t blockAlign = run.blockAlign();
    const std::uint32_t asked = run.settings.bufferSize;
    // A negative size (a huge unsigned value) is no buffer either.
    const std::uint32_t bufferSize =
        asked < 4 || asked > INT32_MAX ? 0 : std::max(blockAlign, asked - asked % blockAlign);
    // Audio past what a RIFF header counts goes out as RF64; only a part
    // count past 32 bits (a tiny buffer on a huge file) is too long.
    if (bufferSize != 0 && static_cast<std::uint64_t>(run.dataLength) / bufferSize >= 0xFFFFFFFFU) {
        sayStop(run.report, run.reporter, msg::inputTooLong, static_cast<unsigned long long>(run.dataLength));
        return stop(run.report, ExitWord::TooLong);
    }
    const std::size_t needed = std::size_t{bufferSize} + ringShiftRoom;
    if (bufferSize != 0 && run.settings.batch.lentBytes >= needed) {
        run.settings.bufferSize = bufferSize;
        run.partBuffer = std::span<std::uint8_t>(run.settings.batch.lentBuffer, needed);
        return std::nullopt;
    }
    run.buffer = allocateBuffer(bufferSize);
    if (!run.buffer) {
        sayStop(run.report, run.reporter, msg::bufferAllocFailed, static_cast<int>(asked));
        return stop(run.report, ExitWord::Buffer);
    }
    run.settings.bufferSize = bufferSize;
    run.partBuffer = std::span<std::uint8_t>(run.buffer.get(), needed);
    return std::nullopt;
}

std::optional<int> planRun(RunState& run) {
    run.pass = passSettingsOf(run.settings);
    run.pass.format = run.facts.format;
    run.plan = planParts(run.dataLength, run.settings.bufferSize, run.facts.format, run.reporter);
    run.report.plan = planSection(run.plan, run.settings.bufferSize, run.blockAlign());
    // A batch over mixed files still gets every output: mono is copied.
    if (run.pass.swapChannels != 0 && !hasChannelPairs(run.pass.format)) run.reporter.print(msg::noChannelPair);
    // An output that could never be written (a FIFO, a pipe, a directory)
    // stops the run before any pass reads the audio, and without waiting.
    if (stepsOf(run.pass, run.settings.duplicate != 0).mayWrite()) {
        OpenRefusal refusal;
        if (!outputKindAccepted(run.outputPath, refusal)) {
            return outputOpenStop(run.report, run.reporter, run.outputPath, refusalReason(refusal));
        }
    }
    return std::nullopt;
}

// With -pic, the columns of the audio the plan covers, which the passes fill.
std::optional<int> preparePicture(RunState& run) {
    if (run.picture == nullptr) return std::nullopt;
    const SampleFormat& format = run.facts.format;
    const std::uint64_t audioBytes =
        run.plan.partCount == 0 ? 0 : partEndPosition(run.plan, run.plan.partCount - 1, run.settings.bufferSize);
    *run.picture = PictureColumns::forAudio(audioBytes / format.blockAlign(), format.channels, format.rate,
                                            format.channelMask, true, run.pass.measureLoudness);
    run.pictureInput.emplace(*run.picture, format);
    return std::nullopt;
}

// An album's second pass: the album's gain in this file's own units, or
// none at all for an album that is loud enough, as for a file that is.
void takeAlbumGain(RunState& run) {
    if (takeLoudnessAlbumGain(run)) return;
    const std::optional<AlbumPeakChoice>& album = run.settings.batch.album;
    if (!album || run.pass.normalizeMode == NormalizeMode::None) return;
    run.pass.presetGains = albumPeakGains(album->decision, run.facts.format, album->settings);
    if (!run.pass.presetGains) run.pass.normalizeMode = NormalizeMode::None;
}

// The analysis, or the gain asked for in decibels.
std::optional<int> findGain(RunState& run) {
    takeAlbumGain(run);
    if (run.pass.normalizeMode == NormalizeMode::None) return std::nullopt;
    const PassSettings before = run.pass;
    const bool analyzes = run.pass.gainTenthsDb == 0 && !run.pass.presetGains;
    AnalysisFigures figures;
    figures.peaks.resize(run.facts.format.channels);
    IoFault analysisFault;
    const auto started = std::chrono::steady_clock::now();
    const StopReason stopped = prepareGain(run.pass, run.plan, run.input.get(), run.partBuffer, run.gains,
                                           *run.keyboard, run.reporter, analysisFault, &figures,
                                           run.pictureInput ? &*run.pictureInput : nullptr, run.loudnessMeter.get(),
                                           &run.loudness);
    // An analysis that fed the meter but did not read everything (a key, a
    // preset gain) leaves no figures: the processing pass measures afresh.
    if (analyzes && !run.loudness.figures) restartLoudness(run);
    takeLoudnessGain(run);
    if (analyzes) {
        run.report.analysis = analysisSection(figures, before, run.gains, run.pass.gainNote, stopped,
                                              static_cast<bool>(analysisFault));
        run.report.time.emplace().analysis = ReportPassTime{secondsSince(started), figures.bytesRead};
    }
    run.keyStopped = stopped == StopReason::Key;
    if (analysisFault) return inputFaultStop(run.report, run.reporter, analysisFault, run.inputPath);
    // Unlike a key, a signal never lets the run go on to write a copy.
    if (stopped == StopReason::Signal) return signalStopBeforeOutput(run.report, run.reporter, run.outputPath);
    return std::nullopt;
}

std::optional<int> measureLoudness(RunState& run) {
    startLoudness(run);
    return std::nullopt;
}

TrimDecision decideTrim(RunState& run) {
    TrimDecision decision;
    const PassSettings& settings = run.pass;
    const SampleFormat& format = settings.format;
    const std::uint64_t frameBytes = format.blockAlign();
    const std::uint64_t audioBytes = partEndPosition(run.plan, run.plan.partCount - 1, settings.bufferSize);
    decision.ran = true;
    decision.audioBytes = audioBytes;
    const FrameSettings frames{settings.normalizeMode, run.gains, false};
    const TrimSearchResult found =
        findLoudEnds(run.input.get(), {run.facts.audioStart, audioBytes, settings.bufferSize}, run.partBuffer,
                     loudFrameJudge(format, frames, settings.cutLevel), *run.keyboard);
    decision.stop = found.stop;
    decision.readFault = found.readFault;
    if (found.stop != StopReason::None || found.readFault) return decision;
    const FrameRange kept =
        framesToKeep(found.loud, audioBytes / frameBytes, marginFrames(run.settings.keepMs, format.rate));
    decision.trimmer = SilenceTrimmer(KeptBytes{kept.begin * frameBytes, kept.end * frameBytes});
    decision.cutAtStart = kept.begin * frameBytes;
    decision.keptEnd = kept.end * frameBytes;
    decision.allQuiet = !found.loud;
    return decision;
}

// The ends of the loud audio are known before anything is written, so the
// trim is the same for every part size.
std::optional<int> findTrim(RunState& run) {
    const Steps steps = stepsOf(run.pass);
    // Audio shorter than one frame has no part and nothing to trim.
    if (!steps.trim || steps.analysisOnly || run.plan.partCount == 0) return std::nullopt;
    run.trim = decideTrim(run);
    if (run.trim.readFault) return inputFaultStop(run.report, run.reporter, run.trim.readFault, run.inputPath);
    // A stop here is a stop of the analysis: a signal ends the run, a key
    // leaves the copy alone.
    if (run.trim.stop == StopReason::Signal) return signalStopBeforeOutput(run.report, run.reporter, run.outputPath);
    if (run.trim.stop == StopReason::Key) {
        keepOnlyTheCopy(run.pass);
        run.keyStopped = true;
    }
    return std::nullopt;
}

std::optional<int> checkSomethingToDo(RunState& run) {
    if (pendingStopSignal() != 0) return signalStopBeforeOutput(run.report, run.reporter, run.outputPath);
    if (stepsOf(run.pass, run.settings.duplicate != 0).writes()) return std::nullopt;
    finishLoudness(run, false);
    sayStop(run.report, run.reporter, msg::nothingToDo);
    run.input.reset();
    run.buffer.reset();
    return stop(run.report, ExitWord::NothingToDo);
}

// Every step after the options, filling the report as it goes; returns
// the exit code and leaves the exit word and message in the report.
// picture, when not null, gets the columns the passes filled and the
// analysis's reference.
int runSteps(const char* const* argv, RunSettings& settings, const Reporter& reporter, Keyboard* keyboard,
             RunReport& report, PictureColumns* picture, std::optional<double>& reference16) {
    RunState run(argv[1], argv[2], settings, reporter, keyboard, report);
    run.picture = picture;
    static constexpr std::array<Step, 10> steps{openInput, readHeader,     checkTooShort,   prepareBuffer,
                                                planRun,   preparePicture, measureLoudness, findGain,
                                                findTrim,  checkSomethingToDo};
    int exitCode = -1;
    for (const Step step : steps) {
        if (const std::optional<int> stopped = step(run)) {
            exitCode = *stopped;
            break;
        }
    }
    if (exitCode < 0) exitCode = runOutputStage(run);
    if (run.pictureInput) reference16 = run.pictureInput->reference();
    return exitCode;
}

// Writes the picture of the run; a failure is said, and a run that asked
// for a picture is no success without one.
int writeRunPicture(PictureColumns& columns, const RunReport& report, std::optional<double> reference16,
                    const std::string& path, const Reporter& reporter, int exitCode) {
    finishColumns(columns, report);
    const std::string svg = renderPicture(columns, pictureText(columns, report, reference16));
    if (const ReportWrite written = writeReportText(svg, path); !written) {
        reporter.print(msg::pictureWriteFailed, path.c_str(), std::strerror(written.error));
        if (exitCode == code(ExitCode::Ok)) return code(ExitCode::IoError);
    }
    return exitCode;
}

}  // namespace

int runBatchFile(const std::string& input, const std::string& output, RunSettings& settings,
                 const Reporter& reporter, Keyboard& keyboard, RunReport& report, FilePicture* picture) {
    const std::array<const char*, 3> argv{"tambrelo", input.c_str(), output.c_str()};
    std::optional<PictureColumns> columns;
    if (picture != nullptr) columns.emplace();
    std::optional<double> reference16;
    int exitCode = 0;
    try {
        exitCode = runSteps(argv.data(), settings, reporter, &keyboard, report, columns ? &*columns : nullptr,
                            reference16);
    } catch (const std::exception& error) {
        sayStop(report, reporter, msg::internalError, error.what());
        exitCode = stop(report, ExitWord::Internal);
    }
    if (picture == nullptr) return exitCode;
    report.exit.code = exitCode;
    exitCode = writeRunPicture(*columns, report, reference16, picture->path, reporter, exitCode);
    if (exitCode != report.exit.code) report.exit.word = ExitWord::IoError;
    picture->row = overviewRow(*columns, report);
    return exitCode;
}

namespace {

// Whether the report would land on the input or the output.
bool reportOverRunFile(const std::string& reportPath, const char* const* argv) {
    return reportLandsOn(reportPath, argv[1]) || reportLandsOn(reportPath, argv[2]);
}

// The run after its options: the steps, then the report; returns the exit
// code and leaves it, with the exit word, in the report.
int runAndReport(const char* const* argv, RunSettings& settings, const Reporter& reporter, Keyboard* keyboard,
                 RunReport& report, std::chrono::steady_clock::time_point started) {
    // A report over either file would destroy it, so such a run does not start.
    if (settings.reportPath && reportOverRunFile(*settings.reportPath, argv)) {
        reporter.print(msg::reportIsRunFile, settings.reportPath->c_str());
        return stop(report, ExitWord::OutputOpen);
    }
    // The same for a picture.
    if (settings.picturePath && reportOverRunFile(*settings.picturePath, argv)) {
        reporter.print(msg::pictureIsRunFile, settings.picturePath->c_str());
        return stop(report, ExitWord::OutputOpen);
    }
    int exitCode = 0;
    std::optional<PictureColumns> picture;
    if (settings.picturePath) picture.emplace();
    std::optional<double> reference16;
    // Anything that escapes the steps is a fault of the tool, as the entry
    // point says too; caught here, it still gets its report.
    try {
        exitCode = runSteps(argv, settings, reporter, keyboard, report, picture ? &*picture : nullptr, reference16);
    } catch (const std::exception& error) {
        sayStop(report, reporter, msg::internalError, error.what());
        exitCode = stop(report, ExitWord::Internal);
    }
    // Whichever way the run ended, the picture shows what it did up to there.
    if (picture) {
        report.exit.code = exitCode;
        exitCode = writeRunPicture(*picture, report, reference16, *settings.picturePath, reporter, exitCode);
        if (exitCode != report.exit.code) report.exit.word = ExitWord::IoError;
    }
    if (!settings.reportPath) return exitCode;
    report.exit.code = exitCode;
    if (!report.time) report.time.emplace();
    report.time->totalSeconds = secondsSince(started);
    if (const ReportWrite written = writeReport(report, *settings.reportPath); !written) {
        reporter.print(msg::reportWriteFailed, settings.reportPath->c_str(), std::strerror(written.error));
        // A script that asked for a report must not take the run for a success without one.
        if (exitCode == code(ExitCode::Ok)) {
            exitCode = code(ExitCode::IoError);
            report.exit.word = ExitWord::IoError;
        }
    }
    return exitCode;
}

}  // namespace

int runSequence(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard) {
    if (argc >= 3 && std::strcmp(argv[1], checkModeWord) == 0) {
        const std::vector<std::string> words(argv + 2, argv + argc);
        const std::vector<std::string> paths = checkPaths(words);
        std::vector<const char*> names;
        for (const std::string& path : paths) names.push_back(path.c_str());
        return runCheckMode(names, stdout, reporter);
    }
    if (argc < 3) {
        printUsage(reporter);
        return code(ExitCode::Ok);
    }
    const auto started = std::chrono::steady_clock::now();
    // Standard error sent to the output file: the shell has emptied it, and
    // every line said, this refusal's too, would land in it.
    if (descriptorIsFileAt(STDERR_FILENO, argv[2])) return code(ExitCode::OutputOpen);
    RunSettings settings;
    for (const std::string& warning : parseOptions(argc, argv, settings)) reporter.print("%s", warning.c_str());
    const Reporter runReporter = reporter.withMode(settings.quiet != 0 ? Reporter::Mode::Quiet : Reporter::Mode::Full);
    RunReport report;
    report.argv.assign(argv, argv + argc);
    const int exitCode = runAndReport(argv, settings, runReporter, keyboard, report, started);
    if (settings.quiet != 0) {
        report.exit.code = exitCode;
        runReporter.endLine();
        runReporter.print("%s\n", summaryLine(report, argv[2]).c_str());
    }
    return exitCode;
}

}  // namespace tambrelo
