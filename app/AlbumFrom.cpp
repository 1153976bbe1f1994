#include "app/AlbumFrom.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/AlbumGain.h"
#include "app/BatchReport.h"
#include "app/ExitStatus.h"
#include "app/Options.h"
#include "app/RunSettings.h"
#include "app/Usage.h"
#include "platform/Messages.h"

namespace tambrelo {
namespace {

using Json = nlohmann::json;

struct AlbumFromCommand {
    std::vector<std::string> reports;
    AlbumPeakSettings peak;
    std::uint32_t maxClips = RunSettings{}.maxClips;
    // -nlu NUM: the album by loudness, under the -ntp ceiling.
    std::optional<std::int32_t> loudnessTargetTenths;
    std::int32_t ceilingTenths = RunSettings{}.truePeakCeilingTenths;
};

// Reads the words after the reports; false for a word that is no option
// of the reduce, or an option without its number.
bool readAlbumOptions(int argc, const char* const* argv, int i, AlbumFromCommand& command) {
    for (; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-nr" || word == "-nri") {
            command.peak.mode = word == "-nr" ? NormalizeMode::Float : NormalizeMode::Integer;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::int32_t number = parseNumber(argv[++i]);
        if (word == "-ncl") {
            command.maxClips = static_cast<std::uint32_t>(number);
        } else if (word == "-nsl") {
            command.peak.signLimit = static_cast<std::uint32_t>(number);
        } else if (word == "-npk") {
            command.peak.peakTargetTenthsDb = number;
        } else if (word == "-nmg") {
            command.peak.maxGainTenthsDb = number;
        } else if (word == "-nlu") {
            command.loudnessTargetTenths = number;
        } else if (word == "-ntp") {
            command.ceilingTenths = number;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<AlbumFromCommand> parseAlbumFrom(int argc, const char* const* argv) {
    AlbumFromCommand command;
    int i = 2;
    for (; i < argc && argv[i][0] != '-'; ++i) command.reports.emplace_back(argv[i]);
    if (command.reports.empty() || !readAlbumOptions(argc, argv, i, command)) return std::nullopt;
    return command;
}

// A report whole, or empty with the reason it cannot take part: it cannot
// be read, is no JSON object, or tells of a run that was stopped.
std::optional<Json> readReport(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json report = Json::parse(text, nullptr, false);
    if (!in.good() && !in.eof()) why = std::strerror(errno);
    if (report.is_discarded() || !report.is_object()) {
        if (why.empty()) why = msg::albumFromNotReport;
        return std::nullopt;
    }
    const Json exitWord = report.value("/exit/word"_json_pointer, Json());
    if (exitWord == "stopped-by-key" || exitWord == "signal") {
        why = msg::albumFromStopped;
        return std::nullopt;
    }
    return report;
}

// [index, count, sum] triples as the report writes them; empty for
// anything else.
std::optional<std::vector<HistogramBin>> binsOf(const Json& triples) {
    if (!triples.is_array()) return std::nullopt;
    std::vector<HistogramBin> bins;
    for (const Json& triple : triples) {
        const bool whole = triple.is_array() && triple.size() == 3 &&
                           std::all_of(triple.begin(), triple.end(), [](const Json& n) { return n.is_number_unsigned(); });
        if (!whole) return std::nullopt;
        bins.push_back({triple[0].get<std::uint32_t>(), triple[1].get<std::uint64_t>(), triple[2].get<std::uint64_t>()});
    }
    return bins;
}

// One report's loudness: its histograms in this meter's layout and its
// true peak (null for silence), or empty.
std::optional<AlbumFileLoudness> reportLoudness(const Json& report) {
    const Json loudness = report.value("loudness", Json());
    if (!loudness.is_object()) return std::nullopt;
    const Json histogram = loudness.value("histogram", Json());
    const bool sameLayout = histogram.is_object() && histogram.value("floor_lufs", Json()) == LoudnessHistogram::floorLufs &&
                            histogram.value("bins_per_lu", Json()) == LoudnessHistogram::binsPerLu &&
                            histogram.value("top_bin", Json()) == LoudnessHistogram::topBin;
    const Json peak = loudness.value("true_peak_dbtp", Json());
    if (!sameLayout || !(peak.is_number() || peak.is_null())) return std::nullopt;
    std::optional<std::vector<HistogramBin>> blocks = binsOf(histogram.value("blocks", Json()));
    std::optional<std::vector<HistogramBin>> shortTerm = binsOf(histogram.value("short_term", Json()));
    // Bins out of range, repeated or out of order: not what a meter wrote.
    if (!blocks || !shortTerm || !LoudnessHistogram::importBins(*blocks) || !LoudnessHistogram::importBins(*shortTerm)) {
        return std::nullopt;
    }
    const double truePeak = peak.is_number() ? peak.get<double>() : -std::numeric_limits<double>::infinity();
    return AlbumFileLoudness{std::move(*blocks), std::move(*shortTerm), truePeak};
}

// One report's levels, or the reason it cannot take part.
std::optional<AlbumFileLevels> reportLevels(const Json& report, std::uint32_t maxClips, std::string& why) {
    const Json analysis = report.value("analysis", Json());
    if (!analysis.is_object() || !analysis.value("reference_level", Json()).is_number() ||
        analysis.value("reason", "") == "stopped") {
        why = msg::albumFromNoReference;
        return std::nullopt;
    }
    if (analysis.value("max_clips", Json()) != maxClips) {
        why = std::string(msg::albumFromOtherClips) + analysis.value("max_clips", Json()).dump();
        return std::nullopt;
    }
    return AlbumFileLevels{analysis["reference_level"].get<double>(), analysis.value("reason", "") == "silent"};
}

}  // namespace

namespace {

// The line for a gain in tenths, or "Nothing to do." for none: -ndb 0
// asks for no fixed gain at all, so a gain that rounds to it is none.
int printGain(std::optional<std::int32_t> tenths, std::FILE* out, const Reporter& reporter) {
    if (!tenths || *tenths == 0) {
        reporter.print("%s\n", msg::nothingToDo + 1);
        return code(ExitCode::InputOrNothingToDo);
    }
    std::fprintf(out, "-ndb %d\n", static_cast<int>(*tenths));
    if (std::fflush(out) != 0 || std::ferror(out) != 0) return code(ExitCode::IoError);
    return code(ExitCode::Ok);
}

// The album by loudness: the reports' histograms merged and gated once;
// empty for silence. Every report's bins have been checked on reading.
std::optional<std::int32_t> loudnessTenths(const AlbumFromCommand& command,
                                           const std::vector<AlbumFileLoudness>& files) {
    const std::optional<AlbumLoudnessFigures> album = albumLoudnessOf(files);
    if (!album) return std::nullopt;
    const AlbumLoudnessChoice choice = decideAlbumLoudness(album->album, *command.loudnessTargetTenths,
                                                           command.ceilingTenths, command.peak.maxGainTenthsDb);
    if (!choice.gain) return std::nullopt;
    return nearestTenthsDb(choice.gain->gainDb);
}

}  // namespace

int runAlbumFrom(int argc, const char* const* argv, std::FILE* out, const Reporter& reporter) {
    const std::optional<AlbumFromCommand> command = parseAlbumFrom(argc, argv);
    if (!command) {
        printUsage(reporter);
        return code(ExitCode::OutputOpen);
    }
    const bool byLoudness = command->loudnessTargetTenths.has_value();
    std::vector<AlbumFileLevels> levels;
    std::vector<AlbumFileLoudness> loudness;
    for (const std::string& path : command->reports) {
        std::string why;
        std::optional<Json> report = readReport(path, why);
        std::optional<AlbumFileLevels> file;
        std::optional<AlbumFileLoudness> fileLoudness;
        if (report && byLoudness) {
            fileLoudness = reportLoudness(*report);
            if (!fileLoudness) why = msg::albumFromNoHistogram;
        } else if (report) {
            file = reportLevels(*report, command->maxClips, why);
        }
        if (!file && !fileLoudness) {
            reporter.print(msg::albumFromRefused, path.c_str(), why.c_str());
            return code(ExitCode::OutputOpen);
        }
        if (file) levels.push_back(*file);
        if (fileLoudness) loudness.push_back(std::move(*fileLoudness));
    }
    if (byLoudness) return printGain(loudnessTenths(*command, loudness), out, reporter);
    const AlbumPeakChoice choice{decideAlbumPeak(levels, command->peak), command->peak};
    if (choice.decision.reason == AlbumGainReason::LoudEnough) return printGain(std::nullopt, out, reporter);
    return printGain(nearestTenthsDb(albumGainDb(choice)), out, reporter);
}

}  // namespace tambrelo
