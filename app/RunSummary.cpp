#include "app/RunSummary.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <utility>
#include <vector>

namespace tambrelo {
namespace {

using Words = std::vector<std::pair<const char*, std::string>>;

std::string signedTenths(double db) {
    char text[64];
    // -0.04 dB rounds to a gain of nothing, which has no sign.
    const double rounded = std::round(db * 10.0) / 10.0;
    // Negative zero compares equal to 0.0, so it is swapped for plain zero: -0.04 gives -0.4,
    // rounds to -0.0 and prints as +0.0.
    std::snprintf(text, sizeof text, "%+.1f", rounded == 0.0 ? 0.0 : rounded);
    return text;
}

void addGain(Words& words, const RunReport& report) {
    const std::optional<ReportGain>& gain = report.gain;
    // Empty without a gain, but also when gainDb has no figure for one; gain_db is then none while
    // gain_source still names the source.
    const std::optional<double> db = gain ? gainDb(*gain) : std::nullopt;
    words.emplace_back("gain_db", db ? signedTenths(*db) : "none");
    words.emplace_back("gain_source", gain ? std::string(gainSourceText(gain->source)) : "none");
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    const std::uint64_t clipped =
        gain ? std::accumulate(gain->clampedPerChannel.begin(), gain->clampedPerChannel.end(), std::uint64_t{0}) : 0;
    words.emplace_back("clipped", std::to_string(clipped));
}

std::string tenthsOrInf(std::optional<double> value) {
    // NaN and positive infinity end up as -inf too.
    if (!value || !std::isfinite(*value)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

// The input's loudness where it was asked for: "none" when no pass read it
// whole, "-inf" for a figure silence does not have.
void addLoudness(Words& words, const RunReport& report) {
    if (!report.loudnessAsked) return;
    const std::optional<ReportLoudness>& loudness = report.loudness;
    if (!loudness) {
        for (const char* key : {"lufs", "lra", "tp_dbtp"}) words.emplace_back(key, "none");
        return;
    }
    words.emplace_back("lufs", tenthsOrInf(loudness->integratedLufs));
    words.emplace_back("lra", tenthsOrInf(loudness->rangeLu));
    words.emplace_back("tp_dbtp", tenthsOrInf(loudness->truePeakDbtp));
}

}  // namespace

std::string summaryLine(const RunReport& report, const std::string& outputPath) {
    Words words;
    words.emplace_back("outcome", std::string(exitWordText(report.exit.word)));
    words.emplace_back("exit", std::to_string(report.exit.code));
    addGain(words, report);
    words.emplace_back("trim_start_frames", std::to_string(report.trim ? report.trim->startFrames : 0));
    words.emplace_back("trim_end_frames", std::to_string(report.trim ? report.trim->endFrames : 0));
    // An output entry alone is not enough: its frames count only when atPath is set.
    const bool written = report.output && report.output->atPath;
    words.emplace_back("frames_written", std::to_string(written ? report.output->frames : 0));
    addLoudness(words, report);
    std::string line;
    for (const auto& [key, value] : words) line += std::string(key) + "=" + value + " ";
    return line + "output=" + outputPath;
}

}  // namespace tambrelo
