/*
 * Serves picture tests at both ends: it makes the column data a picture is drawn from, and it
 * examines the finished SVG through outside programs. An SVG is written to disk, parsed by
 * xmllint, queried by XPath or rendered to a PNG, whose pixels the last two functions then scan.
 * Missing programs and failed runs are recorded as non-fatal test failures, so these helpers still
 * return and their callers must cope with an empty result.
 */
#include "support/PictureSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace tambrelo::test {

// Takes the first match in PATH order. With PATH unset it tries /usr/bin and /bin, and it skips
// empty entries, which would otherwise give a candidate directly under the root.
std::string programPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string requireProgram(const std::string& name, const std::string& package) {
    std::string path = programPath(name);
    if (path.empty()) {
        // ADD_FAILURE does not leave the function, so the empty path still reaches the caller, who
        // has to test for it before running anything.
        ADD_FAILURE() << name << " is not installed: this test needs it (Debian package " << package
                      << ", which .ci/run installs)";
    }
    return path;
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    // Flushing here brings out a write error that the destructor would swallow. A file that failed
    // to open is caught as well, because the stream is already in a failed state.
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, with no error.
std::string readTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

PictureColumns silenceToneSilence(const ToneRun& run) {
    // At 44100 frames per second the total is 352800 frames, with the tone in [88200, 264600).
    const auto total = static_cast<std::uint64_t>(toneLengthSeconds * toneRate);
    const auto toneFrom = static_cast<std::uint64_t>(toneStartSeconds * toneRate);
    const auto toneTo = static_cast<std::uint64_t>(toneEndSeconds * toneRate);
    PictureColumns columns = PictureColumns::forAudio(total, 2, toneRate, 0, run.gain != 0, false);
    columns.trimmedStartFrames = run.trimStartFrames;
    columns.trimmedEndFrames = run.trimEndFrames;
    columns.stoppedAtFrame = run.stoppedAt;
    // The end of the output range, exclusive. With 44100 frames trimmed at the end it is 308700,
    // and a stop at 200000 lowers it to 200000. trimEndFrames must not exceed the total, or the
    // unsigned subtraction wraps.
    std::uint64_t writtenTo = total - run.trimEndFrames;
    if (run.stoppedAt) writtenTo = std::min(writtenTo, *run.stoppedAt);
    const auto sample = [&](std::uint64_t frame, int channel) {
        if (frame < toneFrom || frame >= toneTo) return 0.0;
        const double t = static_cast<double>(frame) / toneRate;
        // The time comes from the absolute frame, so the sine runs on unbroken across parts. The
        // second channel is shifted by 0.5 radians, which makes the two differ.
        return tonePeak * std::sin(2 * M_PI * 1000 * t + channel * 0.5);
    };
    constexpr std::uint64_t partFrames = 4096;
    // The last part is short: 86 full parts cover 352256 frames and leave 544.
    for (std::uint64_t part = 0; part < total; part += partFrames) {
        const std::uint64_t partEnd = std::min(total, part + partFrames);
        for (std::uint64_t block = part; block < partEnd;) {
            const std::uint32_t column = columns.columnOf(block);
            // A block stops at the part's end or the column's, whichever comes first, so its peaks
            // belong to a single column.
            const std::uint64_t blockEnd = std::min(partEnd, columns.columnEndFrame(column));
            std::vector<double> in(2, 0.0);
            std::vector<double> out(2, 0.0);
            for (std::uint64_t f = block; f < blockEnd; ++f) {
                for (int c = 0; c < 2; ++c) {
                    const double s = sample(f, c);
                    in[static_cast<std::size_t>(c)] = std::max(in[static_cast<std::size_t>(c)], std::fabs(s));
                    if (f >= run.trimStartFrames && f < writtenTo) {
                        out[static_cast<std::size_t>(c)] = std::max(out[static_cast<std::size_t>(c)], std::fabs(s * run.gain));
                    }
                }
            }
            // A block outside the written range still adds its output peaks, which are then zero.
            columns.addInputBlock(column, in);
            if (run.gain != 0) columns.addOutputBlock(column, out);
            block = blockEnd;
        }
    }
    return columns;
}

void expectParses(const std::string& path) {
    const std::string xmllint = requireProgram("xmllint", "libxml2-utils");
    if (xmllint.empty()) return;
    const ToolRun run = runProgram(xmllint, {"--noout", "--nonet", path});
    EXPECT_EQ(run.exitCode, 0) << path << ": " << run.stderrText;
}

std::string writeParsed(const ScratchDir& dir, const std::string& name, const std::string& svg) {
    const std::string path = dir.path(name);
    writeTextFile(path, svg);
    expectParses(path);
    return path;
}

std::string xpath(const std::string& path, const std::string& expression) {
    const std::string xmllint = requireProgram("xmllint", "libxml2-utils");
    if (xmllint.empty()) return {};
    const ToolRun run = runProgram(xmllint, {"--nonet", "--xpath", expression, path});
    EXPECT_EQ(run.exitCode, 0) << expression << ": " << run.stderrText;
    // The trailing newline that xmllint prints is removed, so that answers compare equal to plain
    // text.
    std::string answer = run.stdoutText;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

std::optional<PngImage> renderPng(const std::string& svgPath) {
    const std::string rsvg = requireProgram("rsvg-convert", "librsvg2-bin");
    if (rsvg.empty()) return std::nullopt;
    const std::string pngPath = svgPath + ".png";
    const ToolRun run = runProgram(rsvg, {"--format=png", "-o", pngPath, svgPath});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    // Returning here keeps readPng from throwing over a picture that was never written.
    if (run.exitCode != 0) return std::nullopt;
    return readPng(pngPath);
}

std::optional<double> inputTop(const PngImage& png, const Layout& layout, std::size_t lane, int column) {
    const auto fill = colourOf(std::string(pictureColour::inputFill));
    const auto line = colourOf(std::string(pictureColour::inputLine));
    const auto top = static_cast<std::uint32_t>(layout.g.laneTops[lane]);
    // Scans downwards and includes the row at the lane's bottom edge, so the first hit is the
    // highest one.
    for (std::uint32_t y = top; y <= top + static_cast<std::uint32_t>(layout.g.laneHeight); ++y) {
        const auto pixel = png.at(layout.xOfColumn(column), y);
        if (near(pixel, fill) || near(pixel, line, 40)) return y;
    }
    return std::nullopt;
}

int countColour(const PngImage& png, std::uint32_t x, double from, double to, PngImage::Pixel colour, int tolerance) {
    int count = 0;
    // Negative starts are raised to 0 because converting them to unsigned is undefined. Both
    // bounds lose their fraction: from 10.7 to 13.2 covers rows 10, 11 and 12.
    for (auto y = static_cast<std::uint32_t>(std::max(0.0, from)); y < static_cast<std::uint32_t>(to); ++y) {
        count += near(png.at(x, y), colour, tolerance) ? 1 : 0;
    }
    return count;
}

}  // namespace tambrelo::test
