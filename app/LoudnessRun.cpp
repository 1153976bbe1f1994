#include "app/LoudnessRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/ReportSections.h"
#include "level/Steps.h"
#include "platform/Messages.h"

namespace tambrelo {
namespace {

std::string figureText(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

std::uint16_t hundredths(std::optional<double> value) {
    constexpr std::uint16_t unknown = 0x7FFF;
    if (!value || !std::isfinite(*value)) return unknown;
    // 0x7FFF itself means "not known", so the highest figure is one below it.
    const double scaled = std::clamp(std::round(*value * 100.0), -32768.0, 32766.0);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
}

// The gain of one file under the ceiling, as an album's is found.
std::optional<LoudnessGain> loudnessGainOf(const LoudnessFigures& figures, const PassSettings& pass) {
    const AlbumLoudness one{figures.integratedLufs, figures.truePeakDbtp};
    return loudnessAlbumGainDb(one, pass.loudnessTargetTenths, pass.truePeakCeilingTenths, std::nullopt);
}

}  // namespace

void startLoudness(RunState& run) {
    if (!run.pass.measureLoudness) return;
    run.report.loudnessAsked = true;
    const bool analysis = run.pass.normalizeMode != NormalizeMode::None;
    if (!analysis && !stepsOf(run.pass, run.settings.duplicate != 0).writes()) {
        run.pass.normalizeMode = NormalizeMode::AnalyzeOnly;
    }
    restartLoudness(run);
}

void restartLoudness(RunState& run) {
    if (!run.pass.measureLoudness) return;
    // As many threads as the run may use: a batch that runs a file a core gives one.
    run.loudnessMeter = std::make_unique<LoudnessMeter>(run.pass.format, run.pass.threadLimit);
    // The picture's curve comes from this meter alone: a half-fed one's
    // values go with it. It is folded into the columns as the meter finds
    // it, so a run keeps no curve of its own.
    if (run.picture == nullptr || run.picture->shortTermLufs.empty()) return;
    PictureColumns& columns = *run.picture;
    std::fill(columns.shortTermLufs.begin(), columns.shortTermLufs.end(), NAN);
    run.loudnessMeter->setShortTermSink([&columns](std::uint64_t first, std::uint64_t end, double lufs) {
        columns.raiseShortTermLufs(first, end, lufs);
    });
}

LoudnessMeter* processingMeter(RunState& run) {
    return run.loudness.figures ? nullptr : run.loudnessMeter.get();
}

void takeLoudnessGain(RunState& run) {
    PassSettings& pass = run.pass;
    if (pass.normalizeMode != NormalizeMode::Loudness) return;
    // Without figures (a stopped analysis) or for silence: no gain.
    pass.normalizeMode = NormalizeMode::None;
    if (!run.loudness.figures) return;
    const LoudnessFigures& figures = *run.loudness.figures;
    LoudnessChoice& choice = run.loudnessChoice.emplace();
    choice.gain = loudnessGainOf(figures, pass);
    if (!choice.gain) return;
    if (figures.integratedLufs) choice.wantedDb = pass.loudnessTargetTenths / 10.0 - *figures.integratedLufs;
    run.gains = gainFromDb(choice.gain->gainDb);
    // -nmg caps it as it caps a peak gain: to what -ndb with the cap gives.
    if (const std::optional<GainSet> cap = maxGainCap(run.gains, NormalizeMode::Float, pass.maxGainTenthsDb)) {
        run.gains = *cap;
        choice.gain = LoudnessGain{appliedGainDb(*cap, NormalizeMode::Float), LoudnessLimit::MaxGain};
    }
    pass.normalizeMode = NormalizeMode::Float;
    pass.gainFromLoudness = true;
    pass.gainNote.gainDb = choice.gain->gainDb;
    pass.gainNote.source = msg::gainSourceLoudness;
    if (choice.gain->limitedBy == LoudnessLimit::TruePeak) {
        run.reporter.print(msg::ceilingLowersGain, choice.wantedDb, choice.gain->gainDb, figures.truePeakDbtp,
                           pass.truePeakCeilingTenths / 10.0);
    }
}

bool takeLoudnessAlbumGain(RunState& run) {
    const std::optional<AlbumLoudnessChoice>& album = run.settings.batch.loudnessAlbum;
    PassSettings& pass = run.pass;
    if (!album || pass.normalizeMode != NormalizeMode::Loudness) return false;
    run.loudnessChoice = LoudnessChoice{album->gain, 0.0};
    pass.normalizeMode = NormalizeMode::None;
    if (!album->gain) return true;
    pass.presetGains = album->gains;
    pass.normalizeMode = NormalizeMode::Float;
    pass.gainFromLoudness = true;
    return true;
}

void finishLoudness(RunState& run, bool complete) {
    if (!run.loudnessMeter) return;
    if (!run.loudness.figures && complete) run.loudness.figures = run.loudnessMeter->figures();
    if (!run.loudness.figures) return;
    const LoudnessFigures& figures = *run.loudness.figures;
    run.report.loudness =
        loudnessSection(figures, run.loudnessMeter->histograms(), run.pass, run.loudnessChoice);
    // Quiet runs carry the figures in the summary line.
    if (run.settings.quiet != 0) return;
    run.reporter.print(msg::loudnessLine, figureText(figures.integratedLufs).c_str(),
                       figureText(figures.rangeLu).c_str(), figureText(figures.truePeakDbtp).c_str(),
                       figureText(figures.momentaryMaxLufs).c_str(), figureText(figures.shortTermMaxLufs).c_str());
}

std::optional<std::array<std::uint16_t, 5>> bextLoudness(const RunState& run, double gainDb) {
    if (!run.loudness.figures) return std::nullopt;
    const LoudnessFigures& figures = *run.loudness.figures;
    const auto moved = [gainDb](std::optional<double> value) -> std::optional<double> {
        if (!value) return std::nullopt;
        return *value + gainDb;
    };
    return std::array<std::uint16_t, 5>{hundredths(moved(figures.integratedLufs)), hundredths(figures.rangeLu),
                                        hundredths(moved(figures.truePeakDbtp)),
                                        hundredths(moved(figures.momentaryMaxLufs)),
                                        hundredths(moved(figures.shortTermMaxLufs))};
}

}  // namespace tambrelo
