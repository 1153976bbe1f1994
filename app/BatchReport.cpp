/*
 * Turns the outcome of a batch into a JSON report and into the album's lines of text, and works
 * out the gain in dB that a peak decision stands for. The report is assembled from small builders,
 * one per section, and each file's section is taken from the single run's report text. The JSON
 * and the text share the same words for reasons and limits, so a change to one of those words
 * shows in both. Keys come out in the order they are inserted, because the JSON type is the
 * ordered one.
 */
#include "app/BatchReport.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/Report.h"

namespace tambrelo {
namespace {

using Json = nlohmann::ordered_json;

constexpr double integerTarget16 = 32678.0;

const char* reasonText(AlbumGainReason reason) {
    switch (reason) {
        case AlbumGainReason::LoudEnough: return "loud-enough";
        case AlbumGainReason::Silent: return "silent";
        case AlbumGainReason::Normalized: break;
    }
    return "normalized";
}

// JSON has no infinity or NaN, so such a figure becomes null; the log10 of a zero level, for one,
// is minus infinity.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

const char* limitText(LoudnessLimit limit) {
    switch (limit) {
        case LoudnessLimit::TruePeak: return "true-peak";
        case LoudnessLimit::MaxGain: return "max-gain";
        case LoudnessLimit::None: break;
    }
    // No limit is a null pointer, so callers must test it before making a string or a JSON value
    // of it.
    return nullptr;
}

template <typename T>
Json numberOrNull(const std::optional<T>& value) {
    return value ? number(*value) : Json(nullptr);
}

// Once loudness was measured, every key is present and what does not apply is null, so a reader
// need not test for missing keys. Targets are held in tenths: -230 is written as -23.0.
Json albumLoudnessJson(const AlbumFigures& album) {
    if (!album.loudness) return nullptr;
    const AlbumLoudnessFigures& figures = *album.loudness;
    const std::optional<AlbumLoudnessChoice>& choice = album.loudnessChoice;
    // Points into album and is null both when no target was chosen and when the choice came to no
    // gain.
    const LoudnessGain* gain = choice && choice->gain ? &*choice->gain : nullptr;
    const char* limited = gain ? limitText(gain->limitedBy) : nullptr;
    return {{"integrated_lufs", numberOrNull(figures.album.integratedLufs)},
            {"range_lu", numberOrNull(figures.rangeLu)},
            {"true_peak_dbtp", number(figures.album.truePeakDbtp)},
            {"relative_gate_lufs", numberOrNull(figures.relativeGateLufs)},
            {"target_lufs", choice ? number(choice->targetTenthsLufs / 10.0) : Json(nullptr)},
            {"ceiling_dbtp", choice ? number(choice->ceilingTenthsDbtp / 10.0) : Json(nullptr)},
            {"gain_db", gain ? number(gain->gainDb) : Json(nullptr)},
            {"limited_by", limited ? Json(limited) : Json(nullptr)}};
}

// A loudness album's reason: silence has no gated block; -lu alone measures.
const char* loudnessReason(const AlbumFigures& album) {
    if (!album.loudnessChoice) return "measured";
    return album.loudnessChoice->gain ? "normalized" : "silent";
}

Json albumJson(const std::optional<AlbumFigures>& album) {
    if (!album) return nullptr;
    // Without a peak decision the same keys are written, the reference ones as null. The mode is
    // "nlu" where a loudness target was chosen and "lu" where loudness was only measured.
    if (!album->peak) {
        // Only the gain limit counts as capped here; a gain held back by the true peak shows in
        // the loudness block's limited_by instead.
        const bool capped = album->loudnessChoice && album->loudnessChoice->gain &&
                            album->loudnessChoice->gain->limitedBy == LoudnessLimit::MaxGain;
        return {{"mode", album->loudnessChoice ? "nlu" : "lu"},
                {"files", album->files},
                {"reference_level", nullptr},
                {"reference_dbfs", nullptr},
                {"reason", loudnessReason(*album)},
                {"capped_by_max_gain", capped},
                {"gain_db", number(album->gainDb)},
                {"loudness", albumLoudnessJson(*album)}};
    }
    const AlbumPeakDecision& decision = album->peak->decision;
    return {{"mode", album->peak->settings.mode == NormalizeMode::Integer ? "nri" : "nr"},
            {"files", album->files},
            {"reference_level", number(decision.reference16)},
            {"reference_dbfs", number(20.0 * std::log10(decision.reference16 / static_cast<double>(fullScale16)))},
            {"reason", reasonText(decision.reason)},
            {"capped_by_max_gain", decision.cappedByMaxGain},
            {"gain_db", number(album->gainDb)},
            {"loudness", albumLoudnessJson(*album)}};
}

// A run's report as the single run writes it, but for argv and time: the
// batch's are its own.
Json fileJson(const RunReport& report) {
    // Parsing the single run's own text keeps both reports alike: a key added there appears here
    // too, unless it is erased below.
    Json file = Json::parse(reportText(report));
    file.erase("schema");
    file.erase("tool");
    file.erase("argv");
    file.erase("time");
    return file;
}

Json summaryJson(const BatchSummary& s) {
    // The rate is divided by 2^20, so 3145728 is written as 3.0.
    return {{"files", s.files()},         {"ok", s.ok},
            {"nothing_to_do", s.nothingToDo}, {"stopped", s.stopped},
            {"not_started", s.notStarted}, {"input_open", s.inputOpen},
            {"output_open", s.outputOpen}, {"buffer", s.buffer},
            {"too_short", s.tooShort},     {"too_long", s.tooLong},
            {"io_error", s.ioError},       {"unsupported", s.unsupported},
            {"internal", s.internal},      {"bytes", s.bytes},
            {"seconds", number(s.seconds)}, {"rate_mib_s", number(s.rate() / 1048576.0)}};
}

Json settingsJson(const BatchReportParts& parts) {
    const BatchCommand& command = parts.command;
    // In place each output is its own input, so there is no output folder to name.
    return {{"outdir", parts.command.flags.inPlace ? Json(nullptr) : Json(command.outdir)},
            {"options", command.runOptionWords},
            {"in_place", command.flags.inPlace},
            {"album", command.flags.album},
            {"jobs", parts.jobs}};
}

}  // namespace

// The order of the tests matters: an album that is loud enough gets 0 whatever the limit, and a
// capped one gets the limit itself, without the peak target. Otherwise the gain lifts the
// reference to the top level and adds the target. Outside integer mode, a reference at half of
// full scale with a target of -10 tenths gives 6.02 - 1.0 = 5.02 dB.
double albumGainDb(const AlbumPeakChoice& choice) {
    const AlbumPeakDecision& decision = choice.decision;
    const AlbumPeakSettings& settings = choice.settings;
    if (decision.reason == AlbumGainReason::LoudEnough) return 0.0;
    // The limit is read without a test, so a decision may be marked capped only where the settings
    // hold one. A negative limit counts as 0: the cap never turns the album down.
    if (decision.cappedByMaxGain) return static_cast<double>(std::max(*settings.maxGainTenthsDb, 0)) / 10.0;
    const double top = settings.mode == NormalizeMode::Integer ? integerTarget16 : static_cast<double>(fullScale16);
    // A target above 0 dB is taken as 0, so 15 tenths adds nothing.
    const double target = static_cast<double>(std::min(settings.peakTargetTenthsDb, 0)) / 10.0;
    return 20.0 * std::log10(top / decision.reference16) + target;
}

std::string batchReportText(const BatchReportParts& parts) {
    Json root;
    root["schema"] = 1;
    // The report of an empty run supplies the tool block, so a batch names the tool just as a
    // single run does.
    root["tool"] = Json::parse(reportText(RunReport{}))["tool"];
    root["argv"] = parts.argv;
    root["settings"] = settingsJson(parts);
    root["album"] = albumJson(parts.album);
    Json files = Json::array();
    // Files and results share one index, so results must hold an entry for each file, started or
    // not.
    for (std::size_t i = 0; i < parts.files.size(); ++i) {
        const FileResult& result = parts.results[i];
        // A file never started has no report to convert; it gets only its exit word, its input
        // path and its planned output.
        Json file = result.outcome ? fileJson(result.report) : Json{{"exit", {{"word", "not-started"}}}};
        if (!result.outcome) file["input"] = {{"path", parts.files[i].input}};
        file["batch_output"] = parts.files[i].output;
        files.push_back(file);
    }
    root["files"] = files;
    root["summary"] = summaryJson(parts.summary);
    // The double braces make an object; with single ones the library would build the array
    // ["code", n].
    root["exit"] = {{"code", parts.exitCode}};
    return root.dump(2) + "\n";
}

namespace {

std::string figureText(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "-inf";
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", *value);
    return text.data();
}

// Reads the loudness figures without a test, so the caller must have checked that they are there.
// The line ends after the measurements when no target was chosen.
std::string loudnessLine(const AlbumFigures& album) {
    const AlbumLoudnessFigures& figures = *album.loudness;
    std::string line = "Album loudness of " + std::to_string(album.files) + " files: integrated " +
                       figureText(figures.album.integratedLufs) + " LUFS, range " + figureText(figures.rangeLu) +
                       " LU, true peak " + figureText(figures.album.truePeakDbtp) + " dBTP";
    if (!album.loudnessChoice) return line;
    const std::optional<LoudnessGain>& gain = album.loudnessChoice->gain;
    if (!gain) return line + ", silent, no gain";
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), ", gain %+.2f dB", gain->gainDb);
    line += text.data();
    if (const char* limited = limitText(gain->limitedBy)) line += std::string(" (limited by ") + limited + ")";
    return line;
}

}  // namespace

// Gives no line, one or two: the peak line comes first, then the loudness line where loudness was
// measured.
std::vector<std::string> albumLines(const AlbumFigures& album) {
    std::vector<std::string> lines;
    if (album.peak) {
        const AlbumPeakDecision& decision = album.peak->decision;
        const double dbfs = 20.0 * std::log10(decision.reference16 / static_cast<double>(fullScale16));
        std::array<char, 200> text{};
        std::snprintf(text.data(), text.size(),
                      "Album of %zu files: reference %.1f (%+.2f dBFS), %s, gain %+.2f dB", album.files,
                      decision.reference16, dbfs, reasonText(decision.reason), album.gainDb);
        lines.emplace_back(text.data());
    }
    if (album.loudness) lines.push_back(loudnessLine(album));
    return lines;
}

}  // namespace tambrelo
