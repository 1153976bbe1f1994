#include "app/OutputStage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/LoudnessRun.h"
#include "app/ReportSections.h"
#include "app/RunStops.h"
#include "level/ProcessingPass.h"
#include "level/Steps.h"
#include "platform/CheckedIo.h"
#include "platform/FileLength.h"
#include "platform/Messages.h"
#include "platform/OutputFile.h"
#include "platform/Signals.h"
#include "wav/KeptChunks.h"
#include "wav/Rf64.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

// The first fault of each file; later ones follow from it and are not shown.
struct RunFaults {
    IoFault input;
    IoFault output;
    explicit operator bool() const { return input || output; }
};

// The output as it is planned before the pass and finished after it. The
// input's reader keeps faults.input by reference, so a job stays where it
// was made.
struct OutputJob {
    OutputFile file;
    RunFaults faults;
    // With -km the chunks the input carries besides the audio go along,
    // planned first for the audio as it stands; the trim and the frames
    // written are known after the pass.
    bool keep = false;
    MetadataEdit edit;
    std::int64_t inputLength = 0;
    KeptChunkPlan kept;
    std::uint64_t room = 0;  // the kept chunks before the audio
    bool ds64Room = false;   // fixed by the first header, as the audio follows it
    std::size_t headerBytes = 0;
    std::uint64_t afterBytes = 0;  // the kept chunks written behind the audio
    PassResult pass;
    IoFault untruthful;  // the header cannot count what the file holds
    bool signalled = false;  // a stop signal came before the output took its path

    OutputJob() = default;
    OutputJob(const OutputJob&) = delete;
    OutputJob& operator=(const OutputJob&) = delete;
};

RangeReader inputReader(RunState& run, OutputJob& job) { return fileRangeReader(run.input.get(), job.faults.input); }

// The pad byte behind an odd amount of audio, at the write position.
IoFault writePadByte(std::FILE* output, std::uint64_t audioBytes) {
    if (audioBytes % 2 == 0) return {};
    static constexpr std::uint8_t padByte[1] = {0};
    std::size_t written = 0;
    return writeExactly(output, padByte, written);
}

// The output header for n bytes of audio; job.headerBytes gets its length
// with the chunks that stand before the audio: the plain one, or with the
// kept chunks that stood before the audio in room bytes and the RIFF size
// counting those after it.
IoFault writeOutputHeader(RunState& run, OutputJob& job, std::uint64_t n) {
    std::FILE* output = job.file.stream();
    if (!job.keep) return writeWavHeader(output, run.facts, n, job.headerBytes, job.ds64Room);
    const std::vector<std::uint8_t> header = outputHeader(run.facts, n, job.ds64Room, job.room + job.kept.afterBytes());
    job.headerBytes = header.size() + job.room;
    return writeHeaderWithChunks(output, header, job.kept, job.room, job.edit, run.input.get(), job.faults.input);
}

// Written beside the output and renamed over it at the end, so the output
// path never holds half a file.
std::optional<int> openOutput(RunState& run, OutputFile& file) {
    OpenRefusal refusal;
    const auto asOutput = run.settings.batch.replaceInput ? OutputFile::InputAsOutput::ReplaceByRename
                                                          : OutputFile::InputAsOutput::Refuse;
    const OutputOpen opened =
        file.open(run.outputPath, run.inputIdentity, refusal, OutputFile::StopSignals::EndTheOpen, asOutput);
    if (opened == OutputOpen::Opened) return std::nullopt;
    if (opened == OutputOpen::Interrupted) return signalStopBeforeOutput(run.report, run.reporter, run.outputPath);
    run.input.reset();
    run.buffer.reset();
    // Nothing was truncated: writing over the input would destroy the
    // audio while it is being read.
    if (opened == OutputOpen::SameAsInput) {
        sayStop(run.report, run.reporter, msg::outputOpenFailed, run.outputPath);
        sayStop(run.report, run.reporter, msg::outputIsInput);
        return stop(run.report, ExitWord::OutputOpen);
    }
    return outputOpenStop(run.report, run.reporter, run.outputPath, refusalReason(refusal));
}

}  // namespace

std::uint64_t reservedOutputBytes(std::uint64_t inputLength, std::uint64_t dataLength, const TrimDecision& trim) {
    const std::uint64_t keptEnd = std::min(dataLength, trim.keptEnd);
    const std::uint64_t kept = keptEnd - std::min(keptEnd, trim.cutAtStart);
    return inputLength - std::min(inputLength, dataLength - kept);
}

namespace {

void planOutput(RunState& run, OutputJob& job) {
    const std::uint32_t blockAlign = run.blockAlign();
    const Steps steps = stepsOf(run.pass);
    job.keep = run.settings.keepMetadata != 0 && run.facts.chunkWalk;
    // The trim is known before the pass; a pass stopped early keeps less.
    const std::uint64_t keptEnd = std::min(static_cast<std::uint64_t>(run.dataLength), run.trim.keptEnd);
    job.edit = MetadataEdit{run.trim.cutAtStart / blockAlign,
                            (keptEnd - std::min(keptEnd, run.trim.cutAtStart)) / blockAlign, steps.gain,
                            !steps.changesSamples()};
    job.inputLength = fileLength(run.input.get());
    if (job.inputLength > 0) {
        job.file.reserve(reservedOutputBytes(static_cast<std::uint64_t>(job.inputLength),
                                             static_cast<std::uint64_t>(run.dataLength), run.trim));
    }
    if (job.keep) job.kept = planKeptChunks(run.facts, job.inputLength, job.edit, inputReader(run, job));
    job.room = job.kept.beforeBytes();
    job.ds64Room = needsRf64(outputHeader(run.facts, 0, false, 0).size() + job.room + job.kept.afterBytes(),
                             static_cast<std::uint64_t>(run.dataLength));
}

// The header's layout is the one read at the start; the input goes back to
// its audio. A header that had no data tag is said to be wrong again here,
// as the header is taken up a second time.
//
// A file written in place can be read, or left by a SIGKILL, before its
// final header: until then its header is that of an unfinished recording,
// which readers take to the end of the file and this tool repairs, never
// one that claims audio the file does not hold.
void writeFirstHeader(RunState& run, OutputJob& job) {
    if (run.facts.noDataTag) run.reporter.print(msg::incorrectHeader);
    keepFirst(job.faults.input, seekTo(run.input.get(), run.facts.audioStart));
    const bool inPlace = job.file.way() == OutputFile::Way::InPlace;
    const std::uint64_t claimed = inPlace ? 0 : static_cast<std::uint64_t>(run.dataLength);
    keepFirst(job.faults.output, writeOutputHeader(run, job, claimed));
    if (inPlace && !job.faults.output) {
        keepFirst(job.faults.output, markUnfinishedRecording(job.file.stream(), job.headerBytes));
    }
    if (job.keep) keepFirst(job.faults.input, seekTo(run.input.get(), run.facts.audioStart));
}

void runPass(RunState& run, OutputJob& job) {
    if (job.faults) return;
    RunReport& report = run.report;
    const auto started = std::chrono::steady_clock::now();
    job.pass = runProcessingPass(run.input.get(), job.file.stream(), run.partBuffer, run.plan, run.gains, run.pass,
                                 run.trim.trimmer, *run.keyboard, run.reporter,
                                 PictureFill{run.picture, run.pictureInput ? run.pictureInput->partsAdded() : 0},
                                 processingMeter(run));
    if (!report.time) report.time.emplace();
    report.time->processing = ReportPassTime{secondsSince(started), job.pass.figures.bytesRead};
    keepFirst(job.faults.input, job.pass.readFault);
    keepFirst(job.faults.output, job.pass.writeFault);
    const TrimDecision& trim = run.trim;
    if (trim.allQuiet && job.pass.totalWritten != 0) run.reporter.print(msg::allQuiet, run.pass.cutLevel);
    if (report.gain) {
        report.gain->clampedPerChannel = job.pass.figures.clamped;
        report.gain->clampedPerChannel.resize(run.facts.format.channels, 0);
    }
    if (run.pass.cutLevel != 0 && trim.ran) {
        const std::uint32_t blockAlign = run.blockAlign();
        const std::uint64_t keptEndBytes = std::min(trim.keptEnd, trim.audioBytes);
        report.trim = ReportTrim{run.pass.cutLevel, run.facts.format.rate, trim.cutAtStart / blockAlign,
                                 (trim.audioBytes - keptEndBytes) / blockAlign};
        report.trim->keepMs = run.settings.keepMs;
        report.trim->allQuiet = trim.allQuiet;
    }
    // The figures of a pass that read everything; a kept bext carries the
    // output's: the input's moved by the gain applied.
    finishLoudness(run, job.pass.stop == StopReason::None && !job.faults);
    const std::optional<double> applied = report.gain ? gainDb(*report.gain) : 0.0;
    job.edit.loudness = bextLoudness(run, applied.value_or(0.0));
}

// The header counts exactly the audio that reached the file, whatever
// ended the pass; a part cut short by a full disk leaves no stray bytes
// behind the counted frames. An odd amount of audio (3-byte mono frames,
// say) is followed by the pad byte that the RIFF size counts; after a
// failed write, behind the frames that were written. Kept chunks after the
// audio go behind it; when they cannot all be written the header does not
// count them.
void finishOutput(RunState& run, OutputJob& job) {
    const std::uint64_t totalWritten = job.pass.totalWritten;
    const auto audioEnd = static_cast<std::int64_t>(job.headerBytes + totalWritten);
    std::FILE* output = job.file.stream();
    IoFault& untruthful = job.untruthful;
    if (!job.pass.writeFault) untruthful = writePadByte(output, totalWritten);
    if (job.keep) {
        job.edit.keptFrames = totalWritten / run.blockAlign();
        job.kept = planKeptChunks(run.facts, job.inputLength, job.edit, inputReader(run, job));
        if (!job.faults && !untruthful) {
            untruthful = writeKeptChunks(job.kept.after, job.kept, job.edit, run.input.get(), output, job.faults.input);
            if (!untruthful) job.afterBytes = job.kept.afterBytes();
        } else {
            job.kept.after.clear();
        }
    }
    if (!untruthful) untruthful = writeOutputHeader(run, job, totalWritten);
    if (job.pass.writeFault && !untruthful) {
        untruthful = truncateTo(output, audioEnd);
        if (!untruthful && totalWritten % 2 != 0) untruthful = seekTo(output, audioEnd);
        if (!untruthful) untruthful = writePadByte(output, totalWritten);
    }
    for (const UnreadableChunk& left : job.kept.unreadable) {
        run.reporter.print(msg::unreadableChunkDropped, chunkIdText(left.source.id).c_str(),
                           static_cast<long long>(left.source.offset), left.why.c_str());
    }
    if (job.keep && !job.kept.droppedCues.empty()) {
        run.reporter.print(msg::cuePointsDropped, static_cast<unsigned>(job.kept.droppedCues.size()));
    }
    keepFirst(job.faults.output, untruthful);
}

// What a stop left at the output path, said after the fault lines: a
// hidden file given up leaves the path as it was; a file written in place
// has lost its old content whatever ended the run.
void sayWhatWasLeft(RunState& run, const OutputJob& job) {
    const ReportOutput& output = *run.report.output;
    if (output.way == ReportOutputWay::None) {
        sayStop(run.report, run.reporter, job.file.replacesExisting() ? msg::outputKeptOld : msg::outputNotMade,
                run.outputPath);
    } else if (output.way == ReportOutputWay::InPlace && (job.faults || job.signalled)) {
        if (output.atPath) {
            sayStop(run.report, run.reporter, msg::inPlaceHoldsFrames, run.outputPath, output.frames);
        } else {
            sayStop(run.report, run.reporter, msg::inPlaceEmptied, run.outputPath);
        }
    }
}

// Only a complete pass, or one a key stopped (the stop the tool offers for
// a partial result), takes the output path; in a batch a key stops each
// run as a signal does, so no run of it puts a partial file in place. A signal or a fault gives the
// hidden file up, so the path keeps what it held; a file written in place
// is left truthful (its header counts what it holds) or, when its header
// cannot be made to, empty. The signals are held while the run decides and
// renames, so a signal that comes then decides too. A close can be the
// first place a failed write shows, and the rename can fail too: either
// keeps the old output.
void commitOutput(RunState& run, OutputJob& job) {
    RunReport& report = run.report;
    run.reporter.print(msg::newLine);
    reportFault(report, run.reporter, job.faults.input, msg::roleInput, run.inputPath);
    reportFault(report, run.reporter, job.faults.output, msg::roleOutput, run.outputPath);
    run.input.reset();
    const std::uint64_t totalWritten = job.pass.totalWritten;
    report.output->headerForm =
        outputHeaderForm(run.facts, totalWritten, job.ds64Room, job.room + job.kept.afterBytes());
    report.output->audioBytes = totalWritten;
    report.output->frames = totalWritten / run.blockAlign();
    report.output->headerBytes = static_cast<std::uint32_t>(job.headerBytes);
    // The file's length: what the header counts, down to the pad byte and
    // the chunks behind the audio.
    report.output->bytesWritten = job.headerBytes + totalWritten + totalWritten % 2 + job.afterBytes;
    {
        const StopSignalsHeld held;
        job.signalled = job.pass.stop == StopReason::Signal || pendingStopSignal() != 0;
        const bool renamed = job.file.way() == OutputFile::Way::Temporary;
        if (job.untruthful || (renamed && (job.faults || job.signalled))) {
            job.file.abandon();
            report.output->atPath = false;
        } else {
            const IoFault commitFault = job.file.commit();
            report.output->atPath = !commitFault || !renamed;
            if (!job.faults.output && commitFault) {
                keepFirst(job.faults.output, commitFault);
                reportFault(report, run.reporter, commitFault, msg::roleOutput, run.outputPath);
            }
        }
        if (renamed && !report.output->atPath) report.output->way = ReportOutputWay::None;
    }
    sayWhatWasLeft(run, job);
    run.buffer.reset();
}

// How the run ended once its output was committed or abandoned. A signal
// that came after the output took its path ends nothing.
int outputStop(RunState& run, const OutputJob& job) {
    ReportOutput& output = *run.report.output;
    if (job.faults) {
        output.end = OutputEnd::IoError;
        return stop(run.report, ExitWord::IoError);
    }
    if (job.pass.stop == StopReason::Key) output.end = OutputEnd::Key;
    if (job.signalled) {
        output.end = OutputEnd::Signal;
        return stop(run.report, ExitWord::Signal);
    }
    const bool byKey = run.keyStopped || job.pass.stop == StopReason::Key;
    return stop(run.report, byKey ? ExitWord::StoppedByKey : ExitWord::Ok);
}

}  // namespace

int runOutputStage(RunState& run) {
    OutputJob job;
    if (const std::optional<int> stopped = openOutput(run, job.file)) return *stopped;
    run.report.output = ReportOutput{run.outputPath, HeaderForm::Canonical44, 0, 0, 0, OutputEnd::Complete};
    run.report.output->way = wayOf(job.file.way());
    run.report.gain = gainSection(run.pass, run.gains);
    planOutput(run, job);
    writeFirstHeader(run, job);
    runPass(run, job);
    finishOutput(run, job);
    commitOutput(run, job);
    return outputStop(run, job);
}

}  // namespace tambrelo
