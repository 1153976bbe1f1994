#include "app/AlbumFrom.h"

#include <cstring>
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

// One report's levels, or the reason it cannot take part.
std::optional<AlbumFileLevels> reportLevels(const std::string& path, std::uint32_t maxClips, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Json report = Json::parse(text, nullptr, false);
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

int runAlbumFrom(int argc, const char* const* argv, std::FILE* out, const Reporter& reporter) {
    const std::optional<AlbumFromCommand> command = parseAlbumFrom(argc, argv);
    if (!command) {
        printUsage(reporter);
        return code(ExitCode::OutputOpen);
    }
    std::vector<AlbumFileLevels> levels;
    for (const std::string& path : command->reports) {
        std::string why;
        const std::optional<AlbumFileLevels> file = reportLevels(path, command->maxClips, why);
        if (!file) {
            reporter.print(msg::albumFromRefused, path.c_str(), why.c_str());
            return code(ExitCode::OutputOpen);
        }
        levels.push_back(*file);
    }
    const AlbumPeakChoice choice{decideAlbumPeak(levels, command->peak), command->peak};
    const std::int32_t tenths = nearestTenthsDb(albumGainDb(choice));
    // -ndb 0 asks for no fixed gain at all: a gain that rounds to it is none.
    if (choice.decision.reason == AlbumGainReason::LoudEnough || tenths == 0) {
        reporter.print("%s\n", msg::nothingToDo + 1);
        return code(ExitCode::InputOrNothingToDo);
    }
    std::fprintf(out, "-ndb %d\n", static_cast<int>(tenths));
    if (std::fflush(out) != 0 || std::ferror(out) != 0) return code(ExitCode::IoError);
    return code(ExitCode::Ok);
}

}  // namespace tambrelo
