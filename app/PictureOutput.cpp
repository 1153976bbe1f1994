/*
 * Turns the report of a finished run and its level columns into the texts and figures shown by the
 * picture and by a batch's overview page. finishColumns changes the columns in place, while
 * pictureText and overviewRow only read them. Peaks stay linear, with 1 as full scale, until they
 * are put into decibels for display. A section the report lacks, such as the gain or the trim,
 * leaves its figures out instead of showing a zero.
 */
#include "app/PictureOutput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace tambrelo {
namespace {

// Text beyond 63 characters, the unit included, is cut by snprintf, which still ends the buffer
// with a null.
std::string decimals(double value, int places, const char* unit) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.*f%s", places, value, unit);
    return buffer.data();
}

// A level in full-scale units as dBFS; "silent" for none.
std::string dbfsText(double level) {
    // The negated comparison sends NaN to "silent" along with zero; a level of 0.5 gives "-6.0
    // dBFS".
    if (!(level > 0)) return "silent";
    return decimals(20.0 * std::log10(level), 1, " dBFS");
}

// Infinite and NaN peaks are passed over, so one such column cannot decide the figure. An empty
// list gives 0, which dbfsText shows as "silent".
double highestOf(const std::vector<double>& peaks) {
    double highest = 0;
    for (const double peak : peaks) highest = std::isfinite(peak) ? std::max(highest, peak) : highest;
    return highest;
}

std::string formatText(const ReportFormat& format) {
    const char* encoding = format.encoding == ReportEncoding::Float ? "float" : "PCM";
    std::string text = std::to_string(format.bits) + "-bit " + encoding;
    text += ", " + std::to_string(format.rate) + " Hz, " + std::to_string(format.channels);
    return text + (format.channels == 1 ? " channel" : " channels");
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void finishColumns(PictureColumns& columns, const RunReport& report) {
    if (!report.gain) columns.outputPeaks.clear();
    if (report.trim) {
        columns.trimmedStartFrames = report.trim->startFrames;
        columns.trimmedEndFrames = report.trim->endFrames;
    }
    // A run that meant to write nothing, or wrote all it meant to, did
    // not stop; any other end left the frames from where it stopped on
    // unwritten: all of them where the output was never begun.
    const bool complete = report.output && report.output->end == OutputEnd::Complete;
    if (complete || report.exit.word == ExitWord::NothingToDo) return;
    // The output counts frames from its own beginning, so the trimmed start is added: 1000 frames
    // trimmed and 5000 written give 6000. The trim must therefore be stored before this line.
    columns.stoppedAtFrame = columns.trimmedStartFrames + (report.output ? report.output->frames : 0);
}

PictureText pictureText(const PictureColumns& columns, const RunReport& report, std::optional<double> reference16) {
    PictureText text;
    if (report.input) text.fileName = baseName(report.input->path);
    if (report.format) text.format = formatText(*report.format);
    std::vector<PictureFigure>& figures = text.figures;
    figures.push_back({"peak", dbfsText(highestOf(columns.inputPeaks))});
    if (reference16 && *reference16 > 0) {
        // A reference of 16384 is half of full scale, shown as "-6.0 dBFS".
        text.referenceDbfs = 20.0 * std::log10(*reference16 / 32768.0);
        figures.push_back({"reference", decimals(*text.referenceDbfs, 1, " dBFS")});
    }
    if (report.gain) {
        text.gainDb = 20.0 * std::log10(report.gain->factor);
        const ReportGain& gain = *report.gain;
        text.gainSource = gain.source == GainSource::FixedDb ? "-ndb" : "peak";
        if (gain.cappedByMaxGain) text.gainSource += ", capped by -nmg";
        // -npk: the level the analysis brought the peaks to, as a line.
        if (gain.source == GainSource::Analysis && gain.peakTargetFactor > 0 && gain.peakTargetFactor < 1) {
            // A factor of 1 is full scale itself and gets no line; 0.5 puts the line at about
            // -6.02 dBFS.
            text.peakTargetDbfs = 20.0 * std::log10(gain.peakTargetFactor);
        }
        figures.push_back({"peak after", dbfsText(highestOf(columns.outputPeaks))});
        // The type of the starting value is the type of the sum, so a plain 0 would add up in int.
        const std::uint64_t clipped = std::accumulate(columns.clipped.begin(), columns.clipped.end(), std::uint64_t{0});
        figures.push_back({"clipped", std::to_string(clipped)});
    }
    // The rate is a divisor, so a rate of 0 drops the figure. At 44100 Hz, 22050 frames show as
    // "0.500 s".
    if (report.trim && columns.rate != 0) {
        const double rate = columns.rate;
        figures.push_back({"trim", decimals(static_cast<double>(report.trim->startFrames) / rate, 3, " s") + " + " +
                                       decimals(static_cast<double>(report.trim->endFrames) / rate, 3, " s")});
    }
    if (report.exit.word != ExitWord::Ok) figures.push_back({"end", std::string(exitWordText(report.exit.word))});
    return text;
}

OverviewRow overviewRow(const PictureColumns& columns, const RunReport& report) {
    OverviewRow row;
    row.outcome = std::string(exitWordText(report.exit.word));
    // Silence becomes an empty value, since the logarithm of 0 is minus infinity.
    const auto dbfs = [](double level) { return level > 0 ? std::optional(20.0 * std::log10(level)) : std::nullopt; };
    row.levels.peakBeforeDbfs = dbfs(highestOf(columns.inputPeaks));
    if (report.gain) {
        row.levels.gainDb = 20.0 * std::log10(report.gain->factor);
        row.levels.peakAfterDbfs = dbfs(highestOf(columns.outputPeaks));
    }
    if (report.trim && columns.rate != 0) {
        row.trimStartSeconds = static_cast<double>(report.trim->startFrames) / columns.rate;
        row.trimEndSeconds = static_cast<double>(report.trim->endFrames) / columns.rate;
    }
    row.clipped = std::accumulate(columns.clipped.begin(), columns.clipped.end(), std::uint64_t{0});
    return row;
}

}  // namespace tambrelo
