#include "app/BatchRun.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/BatchCommand.h"
#include "app/BatchConsole.h"
#include "app/BatchFiles.h"
#include "app/BatchJobs.h"
#include "app/BatchPictures.h"
#include "app/BatchReport.h"
#include "app/BatchSchedule.h"
#include "app/BatchSummary.h"
#include "app/ExitStatus.h"
#include "app/Options.h"
#include "app/Usage.h"
#include "platform/FilePlace.h"
#include "platform/Messages.h"
#include "platform/Signals.h"

namespace tambrelo {
namespace {

// The list "-" names, read whole from standard input.
std::vector<std::string> readListedPaths(bool nulSeparated) {
    std::string text;
    char bytes[65536];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR && pendingStopSignal() == 0) continue;
        if (got <= 0) break;
        text.append(bytes, static_cast<std::size_t>(got));
    }
    return splitPathList(text, nulSeparated);
}

// The files, or nothing when the batch is refused before any work: each
// reason printed, exit 2.
std::optional<std::vector<BatchFile>> batchFiles(const BatchCommand& command, const Reporter& reporter) {
    const bool listed = command.filesFromInput;
    const std::vector<std::string> words = listed ? readListedPaths(command.flags.nulSeparated) : command.fileWords;
    const FileSet set = collectFiles(words, listed ? FileWordSource::List : FileWordSource::CommandLine,
                                     command.outdir, command.flags.inPlace);
    for (const FileRefusal& refusal : set.refusals) reporter.print(msg::batchRefusal, refusalText(refusal).c_str());
    if (!set.refusals.empty()) return std::nullopt;
    if (set.files.empty()) {
        reporter.print(msg::batchNoFiles);
        return std::nullopt;
    }
    const std::optional<std::string>& reportPath = command.settings.reportPath;
    for (const BatchFile& file : set.files) {
        // Standard error sent to a file of the batch: the shell has emptied
        // it, and every line said, this refusal's too, would land in it.
        if (descriptorIsFileAt(STDERR_FILENO, file.output)) return std::nullopt;
        if (reportPath && (reportLandsOn(*reportPath, file.input.c_str()) ||
                           reportLandsOn(*reportPath, file.output.c_str()))) {
            reporter.print(msg::reportIsRunFile, reportPath->c_str());
            return std::nullopt;
        }
        if (command.flags.inPlace) continue;
        if (const FolderResult made = makeOutputFolders(file.output); !made) {
            reporter.print(msg::batchFolderFailed, made.path.c_str(),
                           made.notAFolder ? msg::notAFolder : std::strerror(made.error));
            return std::nullopt;
        }
    }
    if (const std::optional<std::string>& pictures = command.settings.picturePath) {
        // A batch draws one picture per file: standard output holds none of them.
        if (*pictures == "-") {
            reporter.print(msg::batchRefusal, msg::batchPictureDash);
            return std::nullopt;
        }
        if (const FolderResult made = makePictureFolders(*pictures, set.files, command.outdir); !made) {
            reporter.print(msg::batchFolderFailed, made.path.c_str(),
                           made.notAFolder ? msg::notAFolder : std::strerror(made.error));
            return std::nullopt;
        }
    }
    return set.files;
}

// The single run's warnings for its option words (an ignored word, a
// number read otherwise than written), once for the whole batch.
void printOptionWarnings(const BatchCommand& command, const Reporter& reporter) {
    std::vector<const char*> words{"tambrelo", "", ""};
    for (const std::string& word : command.runOptionWords) words.push_back(word.c_str());
    RunSettings unused;
    for (const std::string& warning : parseOptions(static_cast<int>(words.size()), words.data(), unused)) {
        reporter.print("%s", warning.c_str());
    }
}

// The settings every run of the batch starts from.
RunSettings runSettingsOf(const BatchCommand& command, unsigned jobs) {
    RunSettings settings = command.settings;
    settings.batch.gatherFigures = settings.reportPath.has_value();
    // The batch writes the one report; its runs only fill theirs.
    settings.reportPath.reset();
    // Each run writes its picture below the batch's folder of them.
    if (settings.picturePath) {
        settings.batch.pictureFolder = *settings.picturePath;
        settings.batch.outputFolder = command.outdir;
    }
    settings.picturePath.reset();
    settings.batch.replaceInput = command.flags.inPlace;
    settings.batch.threadLimit = 1 + helperThreads(jobs, usableCores());
    return settings;
}

// What an album's first pass decides: a peak gain (-nr, -nri), a loudness
// gain (-nlu), or only the album's loudness figures (-lu, written nowhere,
// as -na ends). A non-zero -ndb is the same for every file anyway.
enum class AlbumKind { None, Peak, Loudness, LoudnessFigures };

AlbumKind albumKind(const BatchCommand& command) {
    const RunSettings& settings = command.settings;
    if (!command.flags.album || settings.gainTenthsDb != 0) return AlbumKind::None;
    const NormalizeMode mode = settings.normalizeMode;
    if (mode == NormalizeMode::Float || mode == NormalizeMode::Integer) return AlbumKind::Peak;
    if (mode == NormalizeMode::Loudness) return AlbumKind::Loudness;
    const bool measuresOnly = mode == NormalizeMode::None || mode == NormalizeMode::AnalyzeOnly;
    return settings.loudness != 0 && measuresOnly ? AlbumKind::LoudnessFigures : AlbumKind::None;
}

// Everything the batch keeps while it runs.
struct Batch {
    const BatchCommand& command;
    std::vector<BatchFile> files;
    std::vector<std::size_t> order;
    unsigned jobs = 1;
    RunSettings settings;
    BatchKeyboard& keyboard;
    BatchConsole& console;
    std::optional<AlbumFigures> album;
    std::uint64_t totalBytes = 0;
    JobBuffers buffers{jobs, settings.bufferSize};
};

// Phase one of an album tells only of files it failed on: the others come
// back in the second pass.
struct FailuresOnly final : FileWatcher {
    explicit FailuresOnly(BatchConsole& shown) : console(shown) {}
    void fileDone(const BatchFile& file, const FileResult& result) override {
        if (result.outcome == ExitWord::NothingToDo && result.report.analysis) {
            console.fileCounted(file);
        } else {
            console.fileDone(file, result);
        }
    }
    BatchConsole& console;
};

// Whether a file of the album's first pass ended whole: an analysis alone
// ends with nothing to do, as it writes nothing.
bool analysedWhole(const FileResult& result, AlbumKind kind) {
    const bool analysed = result.outcome == ExitWord::NothingToDo || result.outcome == ExitWord::Ok;
    const std::optional<ReportAnalysis>& found = result.report.analysis;
    if (!analysed || !found || found->reason == GainReason::Stopped) return false;
    return kind == AlbumKind::Peak || result.report.loudness.has_value();
}

// The album's decision from the files of its first pass.
AlbumFigures albumOf(const Batch& batch, AlbumKind kind, const std::vector<FileResult>& results,
                     const std::vector<bool>& takesPass) {
    std::vector<AlbumFileLevels> levels;
    std::vector<AlbumFileLoudness> loudness;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!takesPass[i]) continue;
        const RunReport& report = results[i].report;
        levels.push_back({report.analysis->referenceLevel, report.analysis->reason == GainReason::Silent});
        if (report.loudness) {
            loudness.push_back({report.loudness->blockBins, report.loudness->shortTermBins,
                                report.loudness->truePeakDbtp});
        }
    }
    const RunSettings& settings = batch.settings;
    AlbumFigures album;
    album.files = levels.size();
    if (kind == AlbumKind::Peak) {
        const AlbumPeakSettings peak{settings.normalizeMode, settings.signLimit, 0, std::nullopt};
        album.peak = AlbumPeakChoice{decideAlbumPeak(levels, peak), peak};
        album.gainDb = albumGainDb(*album.peak);
    }
    // The bins come straight from this batch's meters: they always import.
    if (settings.loudness != 0) album.loudness = albumLoudnessOf(loudness);
    if (kind == AlbumKind::Loudness && album.loudness) {
        album.loudnessChoice = decideAlbumLoudness(album.loudness->album, settings.loudnessTargetTenths,
                                                   settings.truePeakCeilingTenths, settings.maxGainTenthsDb);
        if (album.loudnessChoice->gain) album.gainDb = album.loudnessChoice->gain->gainDb;
    }
    return album;
}

// Each file analysed as -na does (and its loudness measured where asked),
// with the batch's clip budget and sign limit; the album's decision from
// the files whose analysis ended whole. Files that failed keep their
// results and take no second pass.
std::vector<FileResult> analyseAlbum(Batch& batch, AlbumKind kind, std::vector<bool>& takesPass) {
    RunSettings analysis = batch.settings;
    analysis.normalizeMode = NormalizeMode::AnalyzeOnly;
    analysis.cutLevel = 0;
    analysis.swapChannels = 0;
    analysis.duplicate = 0;
    analysis.keepMetadata = 0;
    analysis.batch.gatherFigures = true;  // the peaks say whether a file is silent
    analysis.batch.pictureFolder.clear();  // the second pass draws the files
    FailuresOnly watcher(batch.console);
    batch.console.begin(msg::batchAlbumPhase, batch.files.size(), batch.totalBytes);
    std::vector<FileResult> results =
        runJobs({batch.files, batch.order, analysis, batch.jobs, batch.buffers}, batch.keyboard, watcher,
                batch.console);
    takesPass.assign(results.size(), false);
    for (std::size_t i = 0; i < results.size(); ++i) takesPass[i] = analysedWhole(results[i], kind);
    batch.album = albumOf(batch, kind, results, takesPass);
    return results;
}

// Each file's own figures: the album's second pass takes the album's gain,
// so its analysis is the first pass's.
void keepOwnAnalysis(FileResult& second, const FileResult& first) {
    if (!second.report.analysis) second.report.analysis = first.report.analysis;
    if (!second.report.loudness) second.report.loudness = first.report.loudness;
}

// The album's two passes, or the one pass of every other batch.
std::vector<FileResult> runFiles(Batch& batch) {
    const AlbumKind kind = albumKind(batch.command);
    if (kind == AlbumKind::None) {
        batch.console.begin(msg::batchFilesPhase, batch.files.size(), batch.totalBytes);
        return runJobs({batch.files, batch.order, batch.settings, batch.jobs, batch.buffers}, batch.keyboard,
                       batch.console, batch.console);
    }
    std::vector<bool> takesPass;
    std::vector<FileResult> results = analyseAlbum(batch, kind, takesPass);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!takesPass[i] || batch.command.flags.quiet) continue;
        batch.console.say(albumFileLine(batch.files[i], results[i].report, kind == AlbumKind::Peak));
    }
    if (kind == AlbumKind::LoudnessFigures) return results;
    std::vector<std::size_t> second;
    std::uint64_t secondBytes = 0;
    for (const std::size_t i : batch.order) {
        if (!takesPass[i]) continue;
        second.push_back(i);
        secondBytes += batch.files[i].size;
    }
    RunSettings settings = batch.settings;
    settings.batch.album = batch.album->peak;
    settings.batch.loudnessAlbum = batch.album->loudnessChoice;
    batch.console.begin(msg::batchFilesPhase, second.size(), secondBytes);
    // A batch stopped in the first pass starts no second: the files it
    // analysed were never processed.
    std::vector<FileResult> processed(results.size());
    if (!batchStopping(batch.keyboard)) {
        processed = runJobs({batch.files, second, settings, batch.jobs, batch.buffers}, batch.keyboard, batch.console,
                            batch.console);
    }
    for (const std::size_t i : second) {
        keepOwnAnalysis(processed[i], results[i]);
        results[i] = std::move(processed[i]);
    }
    return results;
}

BatchStop batchStopOf(const BatchKeyboard& keyboard) {
    if (pendingStopSignal() != 0) return {BatchStop::Kind::Signal, pendingStopSignal()};
    if (keyboard.pressed()) return {BatchStop::Kind::Key, 0};
    return {};
}

BatchSummary summarize(const std::vector<FileResult>& results, double seconds) {
    BatchSummary summary;
    for (std::size_t i = 0; i < results.size(); ++i) {
        countOutcome(summary, results[i].outcome);
        const bool finished = results[i].outcome && *results[i].outcome != ExitWord::Signal &&
                              *results[i].outcome != ExitWord::StoppedByKey;
        if (finished) summary.bytes += results[i].inputBytes;
    }
    summary.seconds = seconds;
    return summary;
}

// The summary, the report and the exit code, whatever stopped the batch.
int finishBatch(const Batch& batch, const std::vector<FileResult>& results, int argc, const char* const* argv,
                double seconds, const Reporter& reporter) {
    const BatchSummary summary = summarize(results, seconds);
    std::vector<FileOutcome> outcomes;
    for (const FileResult& result : results) outcomes.push_back(result.outcome);
    int exitCode = batchExitCode(outcomes, batchStopOf(batch.keyboard));
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].outcome) batch.console.fileDone(batch.files[i], results[i]);
    }
    batch.console.finish();
    if (batch.album) {
        for (const std::string& line : albumLines(*batch.album)) batch.console.say(line);
    }
    batch.console.say(summaryLine(summary));
    if (const std::optional<std::string>& pictures = batch.command.settings.picturePath) {
        const std::optional<double> albumGain = batch.album ? std::optional(batch.album->gainDb) : std::nullopt;
        const OverviewPage page =
            batchOverview(batch.command.outdir, albumGain, batch.files, batch.order, results, batch.command.outdir);
        const std::string path = *pictures + "/index.html";
        if (const ReportWrite written = writeReportText(renderOverviewPage(page), path); !written) {
            reporter.print(msg::pictureWriteFailed, path.c_str(), std::strerror(written.error));
            if (exitCode == code(ExitCode::Ok)) exitCode = code(ExitCode::IoError);
        }
    }
    const std::optional<std::string>& reportPath = batch.command.settings.reportPath;
    if (!reportPath) return exitCode;
    const BatchReportParts parts{std::vector<std::string>(argv, argv + argc), batch.command, batch.jobs,
                                 batch.album, batch.files, results, summary, exitCode};
    if (const ReportWrite written = writeReportText(batchReportText(parts), *reportPath); !written) {
        reporter.print(msg::reportWriteFailed, reportPath->c_str(), std::strerror(written.error));
        if (exitCode == code(ExitCode::Ok)) exitCode = code(ExitCode::IoError);
    }
    return exitCode;
}

}  // namespace

int runBatch(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string_view> words(argv, argv + argc);
    auto parsed = parseBatchCommand(words);
    if (const auto* wrong = std::get_if<BatchUsageError>(&parsed)) {
        reporter.print(msg::batchUsageError, wrong->reason.c_str());
        printUsage(reporter);
        return code(ExitCode::OutputOpen);
    }
    const BatchCommand& command = std::get<BatchCommand>(parsed);
    printOptionWarnings(command, reporter);
    std::optional<std::vector<BatchFile>> files = batchFiles(command, reporter);
    if (!files) return code(ExitCode::OutputOpen);
    std::vector<std::uint64_t> sizes;
    std::uint64_t totalBytes = 0;
    for (const BatchFile& file : *files) {
        sizes.push_back(file.size);
        totalBytes += file.size;
    }
    const unsigned jobs = batchJobs(command.flags.jobs.value_or(0), usableCores(), files->size());
    std::optional<ConsoleKeyboard> console;
    if (keyboard == nullptr) keyboard = &console.emplace();
    BatchKeyboard batchKeyboard(*keyboard);
    BatchConsole shown(stderr, isatty(STDERR_FILENO) == 1, command.flags.quiet);
    Batch batch{command, std::move(*files), largestFirst(sizes), jobs, runSettingsOf(command, jobs),
                batchKeyboard, shown, std::nullopt, totalBytes};
    const std::vector<FileResult> results = runFiles(batch);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return finishBatch(batch, results, argc, argv, seconds, reporter);
}

}  // namespace tambrelo
