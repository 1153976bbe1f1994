/*
 * Turns what the steps of a run found into the plain structs the report is written from. Each
 * builder reads only its arguments and returns a new section, and the run's steps store it in
 * RunReport as they go, so a run that stops early keeps the sections made up to then. An optional
 * field is filled only where its figure exists, because an empty one shows as null while a default
 * would pass for a measured value.
 */
#include "app/ReportSections.h"

#include <algorithm>
#include <string>

#include "level/Steps.h"
#include "wav/Finding.h"

namespace tambrelo {

// None has no counterpart among the ways handled here, so this never returns it. Direct leaves the
// switch for the shared return, which also covers a value outside the cases.
ReportOutputWay wayOf(OutputFile::Way way) {
    switch (way) {
        case OutputFile::Way::InPlace: return ReportOutputWay::InPlace;
        case OutputFile::Way::Temporary: return ReportOutputWay::Renamed;
        case OutputFile::Way::Direct: break;
    }
    return ReportOutputWay::Direct;
}

// checkTooShort later adds tooShortBytes to the section made here, so the header must be stored in
// the report before that step runs.
ReportHeader headerSection(const WavLayout& layout, std::int64_t dataLength) {
    ReportHeader header;
    for (const ChunkEntry& chunk : layout.chunks) {
        // Built from a range, the id keeps all its bytes, a zero byte included, where a C string
        // would end at the first one.
        header.chunks.push_back({std::string(chunk.id.begin(), chunk.id.end()), chunk.offset, chunk.size});
    }
    header.chunkWalk = layout.chunkWalk;
    header.fallback = layout.fallback;
    header.rf64 = layout.rf64;
    header.audioStart = layout.audioStart;
    // A length is never negative; the too-short stop keeps the reader's figure.
    header.audioLength = std::max<std::int64_t>(0, dataLength);
    // The walk, or a search that found the data tag, read its size field.
    if (layout.chunkWalk || layout.audioStart > 36) header.dataSizeField = layout.dataSizeField;
    // With an assumed format there are no declared fields to show, so declaredFormat stays empty;
    // a refused format still shows its fields.
    if (layout.formatState != FormatState::Assumed) {
        const SampleFormat& format = layout.format;
        ReportDeclaredFormat declared;
        declared.state =
            layout.formatState == FormatState::Read ? ReportFormatState::Read : ReportFormatState::Unsupported;
        declared.formatTag = format.formatTag;
        declared.channels = format.channels;
        declared.rate = format.rate;
        declared.bits = format.bits;
        // Other format tags leave these two empty, so the report doesn't show a mask or valid bits
        // as if the chunk had declared them.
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

ReportFormat formatSection(const SampleFormat& format, std::int64_t dataLength) {
    ReportFormat section;
    section.encoding = format.isFloat() ? ReportEncoding::Float : ReportEncoding::Pcm;
    section.bits = format.bits;
    section.channels = format.channels;
    section.rate = format.rate;
    section.blockAlign = format.blockAlign();
    // readHeader calls this before the too-short check, so the length may be negative and the cast
    // would make it huge. The division drops a partial frame: 1003 bytes in 4-byte frames give
    // 250.
    section.frames = dataLength > 0 ? static_cast<std::uint64_t>(dataLength) / section.blockAlign : 0;
    return section;
}

// bufferSize is the size prepareBuffer has already rounded to whole frames, so partFrames comes
// out exact.
ReportPlan planSection(const PartPlan& plan, std::uint32_t bufferSize, std::uint32_t blockAlign) {
    ReportPlan section;
    section.partBytes = bufferSize;
    section.partFrames = bufferSize / blockAlign;
    section.parts = plan.partCount;
    section.lastPartBytes = plan.lastPartLength;
    // With 1003 bytes and 4-byte frames this is 3. The remainder is below blockAlign, so it fits
    // in 32 bits.
    section.droppedBytes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(plan.dataLength) % blockAlign);
    return section;
}

// The figures measured so far are filled in for every ending. Only then is the reason chosen, in
// the order stopped, loud enough, silent, normalized; the first two return with the gains still
// empty.
ReportAnalysis analysisSection(const AnalysisFigures& figures, const PassSettings& before, const GainSet& gains,
                               const GainNote& note, StopReason stop, bool readFault) {
    ReportAnalysis analysis;
    analysis.partsAnalyzed = figures.partsAnalyzed;
    analysis.maxClips = before.maxClips;
    analysis.signLimit = before.signLimit;
    for (const ChannelPeak& peak : figures.peaks) {
        ReportChannelPeak channel;
        channel.peak = peak.level;
        // A silent channel has no first loudest frame, and copying the field would report one.
        if (peak.level != 0) channel.firstFrame = peak.firstFrame;
        analysis.channels.push_back(channel);
    }
    analysis.referenceLevel = figures.referenceLevel;
    analysis.statusPeakLevel = figures.peakLevel;
    if (figures.partsAnalyzed != 0) {
        analysis.statusPeekDb = figures.statusPeekDb;
        analysis.statusMaxclipDb = figures.statusMaxclipDb;
    }
    // The two arrays run in parallel: budgetReferences[i] must belong to the budget at
    // reportClipBudgets[i].
    for (std::size_t i = 0; i < reportClipBudgets.size(); ++i) {
        analysis.clipBudget.push_back({reportClipBudgets[i], static_cast<double>(figures.budgetReferences[i])});
    }
    const bool silent = std::all_of(figures.peaks.begin(), figures.peaks.end(),
                                    [](const ChannelPeak& peak) { return peak.level == 0; });
    // A read fault takes precedence over a stop reason, and a stop other than Key is reported as
    // Signal.
    if (readFault || stop != StopReason::None) {
        analysis.stop = readFault ? AnalysisStop::ReadFault
                                  : (stop == StopReason::Key ? AnalysisStop::Key : AnalysisStop::Signal);
        analysis.reason = GainReason::Stopped;
        return analysis;
    }
    // Unlike the stops above, the sign limit doesn't return: a reason, and gains if chosen, still
    // follow.
    if (figures.signLimitReached) analysis.stop = AnalysisStop::SignLimit;
    if (note.loudEnough) {
        analysis.reason = GainReason::LoudEnough;
        return analysis;
    }
    // Silence changes only the reason; the gains are still copied below.
    analysis.reason = silent ? GainReason::Silent : GainReason::Normalized;
    // The analysis's own choice, which -nmg may have lowered for the pass.
    const GainSet& chosen = note.cappedByMaxGain ? note.uncapped : gains;
    analysis.floatGain = chosen.floatGain;
    analysis.fixedGain = chosen.fixedGain;
    return analysis;
}

std::optional<ReportGain> gainSection(const PassSettings& settings, const GainSet& gains) {
    if (!isGainStep(settings.normalizeMode)) return std::nullopt;
    const bool integer = settings.normalizeMode == NormalizeMode::Integer;
    ReportGain gain;
    gain.source = settings.gainTenthsDb != 0 ? GainSource::FixedDb : GainSource::Analysis;
    // Set last, so the loudness choice wins over both sources above.
    if (settings.gainFromLoudness) gain.source = GainSource::Loudness;
    gain.arithmetic = integer ? GainArithmetic::Integer : GainArithmetic::Float;
    gain.factor = appliedGainFactor(gains, settings.normalizeMode);
    // The multiplier is scaled by 4096, so 6144 stands for 1.5; with float arithmetic it stays
    // empty.
    if (integer) gain.fixedGain = gains.fixedGain;
    if (settings.gainTenthsDb != 0) gain.tenthsDb = static_cast<std::int32_t>(settings.gainTenthsDb);
    gain.cappedByMaxGain = settings.gainNote.cappedByMaxGain;
    gain.peakTargetFactor = settings.gainNote.peakTargetFactor;
    return gain;
}

ReportLoudness loudnessSection(const LoudnessFigures& figures, const LoudnessMeter::Histograms& histograms,
                               const PassSettings& settings, const std::optional<LoudnessChoice>& choice) {
    ReportLoudness loudness;
    loudness.integratedLufs = figures.integratedLufs;
    loudness.rangeLu = figures.rangeLu;
    loudness.momentaryMaxLufs = figures.momentaryMaxLufs;
    loudness.shortTermMaxLufs = figures.shortTermMaxLufs;
    loudness.truePeakDbtp = figures.truePeakDbtp;
    for (const ChannelLoudness& channel : figures.channels) {
        loudness.channels.push_back({channel.truePeakDbtp, channel.weight});
    }
    loudness.absoluteGateLufs = figures.absoluteGateLufs;
    loudness.relativeGateLufs = figures.relativeGateLufs;
    if (choice) {
        // The target is created before the gain is looked at, so silence still reports what was
        // aimed at, with an empty gainDb.
        ReportLoudnessTarget& target = loudness.target.emplace();
        // Dividing by a double keeps the tenth: -235 becomes -23.5.
        target.targetLufs = settings.loudnessTargetTenths / 10.0;
        target.ceilingDbtp = settings.truePeakCeilingTenths / 10.0;
        if (choice->gain) {
            target.gainDb = choice->gain->gainDb;
            // limitedBy stays empty when neither the ceiling nor the cap lowered the gain.
            if (choice->gain->limitedBy == LoudnessLimit::TruePeak) target.limitedBy = "true-peak";
            if (choice->gain->limitedBy == LoudnessLimit::MaxGain) target.limitedBy = "max-gain";
        }
    }
    loudness.blockBins = histograms.blocks.exportBins();
    loudness.shortTermBins = histograms.shortTerm.exportBins();
    return loudness;
}

}  // namespace tambrelo
