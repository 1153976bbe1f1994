#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/AlbumGain.h"
#include "level/PassSettings.h"

namespace tambrelo {

// Everything the command line controls, with the tool's defaults.
struct RunSettings {
    std::uint32_t swapChannels = 0;
    NormalizeMode normalizeMode = NormalizeMode::None;
    std::int32_t cutLevel = 0;
    std::int32_t keepMs = 0;  // margin the trimming keeps at each end; no effect without cutLevel
    std::uint32_t maxClips = 0;
    std::uint32_t gainTenthsDb = 0;
    std::uint32_t signLimit = 30000;
    std::uint32_t duplicate = 0;
    std::uint32_t bufferSize = 2096640;  // 0x1FFE00, about 12 s of 44.1 kHz stereo
    std::uint32_t keepMetadata = 0;      // carry the input's other chunks into the output
    std::optional<std::string> reportPath;  // -rep FILE: where the run report goes
    std::optional<std::string> picturePath;  // -pic FILE: where the picture of the run goes
    std::uint32_t quiet = 0;                // -q: no status line, one summary line after the run
    std::uint32_t loudness = 0;             // -lu (and -nlu): measure the input's loudness
    std::int32_t loudnessTargetTenths = -230;   // -nlu NUM: LUFS in tenths (EBU R 128's -23.0 without NUM)
    std::int32_t truePeakCeilingTenths = -10;   // -ntp NUM: dBTP in tenths, for -nlu only
    std::int32_t peakTargetTenthsDb = 0;          // -npk NUM: tenths of dBFS; no effect without -nr or -nri
    std::optional<std::int32_t> maxGainTenthsDb;  // -nmg NUM: tenths of a dB; none: no cap

    // Set by a batch for each of its runs, never by an option.
    struct BatchPart {
        std::optional<AlbumPeakChoice> album;  // the album's gain instead of the file's own analysis
        std::optional<AlbumLoudnessChoice> loudnessAlbum;  // -nlu's album gain instead of the file's own
        std::uint32_t threadLimit = 0;      // the most threads the run's passes use; 0: the host's
        bool gatherFigures = false;         // fill the report's figures: the batch writes a report
        bool replaceInput = false;          // -inp: the output path is the input's own
        // -pic DIR: each run's picture goes below it, at its output's path below outputFolder.
        std::string pictureFolder;
        std::string outputFolder;
        // The part buffer the run's job holds for all its files, and its
        // length: a run whose parts fit takes it instead of its own.
        std::uint8_t* lentBuffer = nullptr;
        std::size_t lentBytes = 0;
        bool operator==(const BatchPart&) const = default;
    };
    BatchPart batch;

    bool operator==(const RunSettings&) const = default;
};

// The fields the passes read; a run with a report has them gather its figures.
inline PassSettings passSettingsOf(const RunSettings& settings) {
    PassSettings pass;
    pass.swapChannels = settings.swapChannels;
    pass.normalizeMode = settings.normalizeMode;
    pass.cutLevel = settings.cutLevel;
    pass.maxClips = settings.maxClips;
    pass.gainTenthsDb = settings.gainTenthsDb;
    pass.signLimit = settings.signLimit;
    pass.bufferSize = settings.bufferSize;
    pass.gatherReportFigures = settings.reportPath.has_value() || settings.batch.gatherFigures;
    pass.peakTargetTenthsDb = settings.peakTargetTenthsDb;
    pass.maxGainTenthsDb = settings.maxGainTenthsDb;
    pass.threadLimit = settings.batch.threadLimit;
    pass.measureLoudness = settings.loudness != 0;
    pass.loudnessTargetTenths = settings.loudnessTargetTenths;
    pass.truePeakCeilingTenths = settings.truePeakCeilingTenths;
    return pass;
}

}  // namespace tambrelo
