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

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json albumJson(const std::optional<AlbumFigures>& album) {
    if (!album) return nullptr;
    const AlbumPeakDecision& decision = album->choice.decision;
    return {{"mode", album->choice.settings.mode == NormalizeMode::Integer ? "nri" : "nr"},
            {"files", album->files},
            {"reference_level", number(decision.reference16)},
            {"reference_dbfs", number(20.0 * std::log10(decision.reference16 / static_cast<double>(fullScale16)))},
            {"reason", reasonText(decision.reason)},
            {"capped_by_max_gain", decision.cappedByMaxGain},
            {"gain_db", number(album->gainDb)}};
}

// A run's report as the single run writes it, but for argv and time: the
// batch's are its own.
Json fileJson(const RunReport& report) {
    Json file = Json::parse(reportText(report));
    file.erase("schema");
    file.erase("tool");
    file.erase("argv");
    file.erase("time");
    return file;
}

Json summaryJson(const BatchSummary& s) {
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
    return {{"outdir", parts.command.flags.inPlace ? Json(nullptr) : Json(command.outdir)},
            {"options", command.runOptionWords},
            {"in_place", command.flags.inPlace},
            {"album", command.flags.album},
            {"jobs", parts.jobs}};
}

}  // namespace

double albumGainDb(const AlbumPeakChoice& choice) {
    const AlbumPeakDecision& decision = choice.decision;
    const AlbumPeakSettings& settings = choice.settings;
    if (decision.reason == AlbumGainReason::LoudEnough) return 0.0;
    if (decision.cappedByMaxGain) return static_cast<double>(std::max(*settings.maxGainTenthsDb, 0)) / 10.0;
    const double top = settings.mode == NormalizeMode::Integer ? integerTarget16 : static_cast<double>(fullScale16);
    const double target = static_cast<double>(std::min(settings.peakTargetTenthsDb, 0)) / 10.0;
    return 20.0 * std::log10(top / decision.reference16) + target;
}

std::string batchReportText(const BatchReportParts& parts) {
    Json root;
    root["schema"] = 1;
    root["tool"] = Json::parse(reportText(RunReport{}))["tool"];
    root["argv"] = parts.argv;
    root["settings"] = settingsJson(parts);
    root["album"] = albumJson(parts.album);
    Json files = Json::array();
    for (std::size_t i = 0; i < parts.files.size(); ++i) {
        const FileResult& result = parts.results[i];
        Json file = result.outcome ? fileJson(result.report) : Json{{"exit", {{"word", "not-started"}}}};
        if (!result.outcome) file["input"] = {{"path", parts.files[i].input}};
        file["batch_output"] = parts.files[i].output;
        files.push_back(file);
    }
    root["files"] = files;
    root["summary"] = summaryJson(parts.summary);
    root["exit"] = {{"code", parts.exitCode}};
    return root.dump(2) + "\n";
}

std::string albumLine(const AlbumFigures& album) {
    const AlbumPeakDecision& decision = album.choice.decision;
    const double dbfs = 20.0 * std::log10(decision.reference16 / static_cast<double>(fullScale16));
    std::array<char, 200> text{};
    std::snprintf(text.data(), text.size(), "Album of %zu files: reference %.1f (%+.2f dBFS), %s, gain %+.2f dB",
                  album.files, decision.reference16, dbfs, reasonText(decision.reason), album.gainDb);
    return text.data();
}

}  // namespace tambrelo
