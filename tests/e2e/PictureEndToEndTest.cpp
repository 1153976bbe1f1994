// The picture a run writes with -pic, read by independent programs: xmllint
// parses it and answers questions about its elements, rsvg-convert renders
// it, and the pixels must show what the run did where the test computes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/Picture.h"
#include "level/PictureColumns.h"
#include "support/Fixtures.h"
#include "support/PictureSupport.h"
#include "support/PngImage.h"
#include "support/RunTool.h"
#include "support/SampleBytes.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// 2 s of silence, 4 s of a 1 kHz tone at -20 dBFS (peak 3277) and 2 s of
// silence, 16-bit stereo at 44.1 kHz.
Bytes silenceToneSilenceWav() {
    std::vector<Frame> frames(static_cast<std::size_t>(toneLengthSeconds * toneRate), Frame{0, 0});
    const auto first = static_cast<std::size_t>(toneStartSeconds * toneRate);
    const auto end = static_cast<std::size_t>(toneEndSeconds * toneRate);
    for (std::size_t i = first; i < end; ++i) {
        const double phase = 2 * std::numbers::pi * 1000.0 * static_cast<double>(i - first) / toneRate;
        const auto sample = static_cast<std::int16_t>(std::lround(3277 * std::sin(phase)));
        frames[i] = {sample, sample};
    }
    return canonicalWav(frames);
}

// The layout of a picture of so many frames of stereo, as the tool draws it.
Layout layoutOf(std::uint64_t frames, std::uint32_t rate = toneRate) {
    const PictureColumns columns = PictureColumns::forAudio(frames, 2, rate, 0, true, false);
    return Layout{pictureGeometry(columns), static_cast<double>(columns.framesPerColumn), static_cast<double>(rate)};
}

// A trimmed and normalized run: both silent ends cut, the tone normalized to near full
// scale. The cut regions are shaded up to where the tone begins and from
// where it ends, the input's envelope stands at -20 dBFS over the tone and
// the output's near 0 dBFS, each within two columns of where the figures
// put them.
TEST(PictureEndToEnd, TrimmedAndNormalizedToneStandsWhereTheFiguresPutIt) {
    const ScratchRun run(silenceToneSilenceWav());
    const std::string svg = run.path("out.svg");
    const ToolRun result = run.run({"-ctl", "100", "-nr", "-pic", svg});
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    expectParses(svg);
    EXPECT_EQ(xpath(svg, "string(//*[local-name()='text'][@class='cut-length'][1])"), "cut 2.000 s");
    const std::string title = xpath(svg, "string(//*[local-name()='text'][@class='title'])");
    EXPECT_EQ(title,
              "in.wav \xC2\xB7 16-bit PCM, 44100 Hz, 2 channels \xC2\xB7 8.000 s \xC2\xB7 gain +20.00 dB (peak)");
    const std::string figures = xpath(svg, "string(//*[local-name()='text'][@class='figures'])");
    EXPECT_EQ(figures, "peak -20.0 dBFS \xC2\xB7 reference -20.0 dBFS \xC2\xB7 peak after -0.0 dBFS \xC2\xB7 clipped 0 "
                       "\xC2\xB7 trim 2.000 s + 2.000 s");
    const std::optional<PngImage> png = renderPng(svg);
    if (!png) return;
    const Layout layout = layoutOf(static_cast<std::uint64_t>(toneLengthSeconds * toneRate));
    ASSERT_EQ(png->width, static_cast<std::uint32_t>(layout.g.width));
    const int columns = static_cast<int>(layout.g.plotWidth / layout.g.columnWidth);
    const int toneFirst = layout.columnOfSeconds(toneStartSeconds);
    const int toneEnd = layout.columnOfSeconds(toneEndSeconds);
    const auto cut = colourOf(std::string(pictureColour::cut));
    const auto output = colourOf(std::string(pictureColour::output));
    for (std::size_t lane = 0; lane < 2; ++lane) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        const double yOut = layout.yOfDb(lane, -0.1);
        const double yQuiet = layout.yOfDb(lane, -10);
        const double laneTop = layout.g.laneTops[lane];
        int inputFrom = -1, inputTo = -1, outputFrom = -1, outputTo = -1, cutLeftEnd = -1, cutRightFrom = -1;
        for (int column = 0; column < columns; ++column) {
            const std::uint32_t x = layout.xOfColumn(column);
            const std::optional<double> top = inputTop(*png, layout, lane, column);
            if (top && *top < layout.yOfDb(lane, -40)) {
                if (inputFrom < 0) inputFrom = column;
                inputTo = column + 1;
            }
            if (column >= toneFirst + 2 && column < toneEnd - 2) {
                ASSERT_TRUE(top.has_value()) << column;
                EXPECT_NEAR(*top, layout.yOfDb(lane, -20), 2.0) << column;
            }
            if (countColour(*png, x, laneTop, laneTop + layout.g.laneHeight, output) > 0) {
                if (outputFrom < 0) outputFrom = column;
                outputTo = column + 1;
                EXPECT_GT(countColour(*png, x, yOut - 2, yOut + 3, output), 0) << "output off 0 dBFS at " << column;
            }
            const bool shaded = near(png->at(x, static_cast<std::uint32_t>(yQuiet)), cut, 3);
            if (shaded && column < columns / 2) cutLeftEnd = column + 1;
            if (shaded && column >= columns / 2 && cutRightFrom < 0) cutRightFrom = column;
        }
        EXPECT_NEAR(inputFrom, toneFirst, 2);
        EXPECT_NEAR(inputTo, toneEnd, 2);
        EXPECT_NEAR(outputFrom, toneFirst, 2);
        EXPECT_NEAR(outputTo, toneEnd, 2);
        EXPECT_NEAR(cutLeftEnd, toneFirst, 2);
        EXPECT_NEAR(cutRightFrom, toneEnd, 2);
    }
}

// SIGTERM in the middle of the pass: the frames from where writing stopped
// (the report's count) to the end are hatched, and only there.
TEST(PictureEndToEnd, AStoppedRunHatchesWhatWasNotWritten) {
    const std::size_t frames = 20000;
    const ScratchRun run(canonicalWav(toneFrames(frames, 12000, 3)));
    const std::string svg = run.path("out.svg");
    RunOptions options;
    options.trigger = "part  2/20000";
    options.signalOnTrigger = SIGTERM;
    const ToolRun result = run.run({"-df", "-bs", "4", "-pic", svg, "-rep", run.path("r.json")}, options);
    ASSERT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.exitCode, 143);
    const auto report = nlohmann::json::parse(readTextFile(run.path("r.json")));
    const auto stoppedAt = report["output"]["frames"].get<std::uint64_t>();
    ASSERT_GT(stoppedAt, 0U);
    ASSERT_LT(stoppedAt, frames);
    expectParses(svg);
    const Layout layout = layoutOf(frames);
    const double stopX =
        layout.g.plotLeft + static_cast<double>(stoppedAt) / layout.framesPerColumn * layout.g.columnWidth;
    const std::string rect = "//*[local-name()='rect'][@class='unwritten']";
    ASSERT_EQ(xpath(svg, "count(" + rect + ")"), "1");
    EXPECT_NEAR(std::stod(xpath(svg, "string(" + rect + "/@x)")), stopX, 0.5);
    EXPECT_NEAR(std::stod(xpath(svg, "string(" + rect + "/@width)")), layout.g.plotLeft + layout.g.plotWidth - stopX,
                1.0);
    EXPECT_EQ(xpath(svg, "string(//*[local-name()='text'][@class='unwritten-label'])"), "not written (stopped)");
    const std::optional<PngImage> png = renderPng(svg);
    if (!png) return;
    const auto hatch = colourOf(std::string(pictureColour::hatch));
    const int stopColumn = static_cast<int>(static_cast<double>(stoppedAt) / layout.framesPerColumn);
    const int columns = static_cast<int>(layout.g.plotWidth / layout.g.columnWidth);
    const double top = layout.g.laneTops[0];
    const double bottom = top + layout.g.laneHeight;
    int hatchedAfter = 0;
    for (int column = 0; column < columns; ++column) {
        const int dark = countColour(*png, layout.xOfColumn(column), top + 50, bottom - 2, hatch, 30);
        if (column < stopColumn - 2) {
            EXPECT_EQ(dark, 0) << "hatched before the stop at " << column;
        }
        if (column > stopColumn + 2) hatchedAfter += dark;
    }
    EXPECT_GT(hatchedAfter, (columns - stopColumn) * 2);
}

// An hour of audio (16-bit mono at 8 kHz: a tone, then a hole that reads
// as silence) still gives a small picture, with time ticks to 1:00:00.
TEST(PictureEndToEnd, AnHourLongFileGivesAPictureUnder300KB) {
    ScratchRun run;
    std::vector<std::int64_t> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int64_t>(9000 * std::sin(0.05 * static_cast<double>(i)));
    }
    const std::uint32_t audioBytes = 3600U * 8000U * 2U;
    Bytes wav = WavBytes().riff().fmt(1, 8000, 16).dataWithSize(intSamples(tone, 16), audioBytes).bytes();
    const std::uint32_t riffSize = audioBytes + 36;
    for (std::size_t i = 0; i < 4; ++i) wav[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    run.writeInput(wav);
    ASSERT_TRUE(setFileLength(run.in, 44ULL + audioBytes));
    const std::string svg = run.path("hour.svg");
    const ToolRun result = run.run({"-nr", "-pic", svg});
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    const std::string text = readTextFile(svg);
    std::cout << "one hour: " << text.size() << " bytes\n";
    EXPECT_LE(text.size(), 300U * 1024U);
    expectParses(svg);
    EXPECT_EQ(xpath(svg, "string((//*[local-name()='text'][@class='time'])[last()])"), "1:00:00");
    EXPECT_TRUE(renderPng(svg).has_value());
}

// A picture over either file of the run would destroy it: refused before
// the run, with exit code 2, and neither file touched.
TEST(PictureEndToEnd, APictureNamingTheInputOrTheOutputIsRefused) {
    const Bytes input = canonicalWav(toneFrames(1000, 9000));
    for (const std::string name : {"in.wav", "out.wav", "link.wav", "./in.wav"}) {
        SCOPED_TRACE(name);
        const ScratchRun run(input);
        writeFile(run.out, Bytes{1, 2, 3});
        ASSERT_EQ(link(run.in.c_str(), run.path("link.wav").c_str()), 0);
        const std::string picture = name == "./in.wav" ? run.dir.dir() + "/./in.wav" : run.path(name);
        const ToolRun result = run.run({"-nr", "-pic", picture});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.stderrText, "Picture file (" + picture + ") is the input or output file!\n");
        EXPECT_EQ(readFile(run.in), input);
        EXPECT_EQ(readFile(run.out), (Bytes{1, 2, 3}));
    }
    // "-pic -" with standard output appended to the input.
    const ScratchRun run(input);
    const ToolRun result =
        runProgram("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" -nr -pic - >> \"$1\"", toolPath(), run.in, run.out});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.stderrText, "Picture file (-) is the input or output file!\n");
    EXPECT_EQ(readFile(run.in), input);
    EXPECT_FALSE(fileExists(run.out));
}

// A picture that cannot be written is said, and a run that would have
// ended with 0 ends with 5; the audio is written all the same, and a run
// that ended otherwise keeps its code.
TEST(PictureEndToEnd, APictureThatCannotBeWrittenTurnsSuccessIntoFive) {
    const Bytes input = canonicalWav(toneFrames(1000, 9000));
    const ScratchRun run(input);
    const std::string picture = run.path("no-such-folder/p.svg");
    const ToolRun plain = run.run({"-df"});
    const ToolRun result = run.run({"-df", "-pic", picture});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.stderrText,
              plain.stderrText + "Can't write picture file (" + picture + "): No such file or directory\n");
    EXPECT_EQ(run.output(), input);
    const ToolRun nothing = run.run({"-na", "-pic", picture});
    EXPECT_EQ(nothing.exitCode, 1);
}

// A picture or report that already stands below /dev/ as a regular file
// (/dev/shm) is replaced by the next run's, as anywhere else: only a name
// of one of the run's own descriptors (/dev/stdout) is written through.
TEST(PictureEndToEnd, ARegularFileBelowDevIsReplacedNotAppendedTo) {
    char folder[] = "/dev/shm/tambrelo-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr) << "no /dev/shm";
    const ScratchRun run(canonicalWav(toneFrames(1000, 9000)));
    const std::string svg = std::string(folder) + "/p.svg";
    const std::string json = std::string(folder) + "/r.json";
    for (int i = 0; i < 2; ++i) ASSERT_EQ(run.run({"-nr", "-pic", svg, "-rep", json}).exitCode, 0);
    const std::string picture = readTextFile(svg);
    const std::string report = readTextFile(json);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(countOf(picture, "<svg "), 1U);
    EXPECT_EQ(countOf(report, "\"schema\""), 1U);
    // Standard output sent to a file and named as /dev/stdout: written through it.
    const ToolRun through = runProgram("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" -nr -pic /dev/stdout > \"$3\"", toolPath(),
                                                   run.in, run.out, run.path("stdout.svg")});
    EXPECT_EQ(through.exitCode, 0) << through.stderrText;
    EXPECT_EQ(countOf(readTextFile(run.path("stdout.svg")), "<svg "), 1U);
}

// "-pic -" writes the picture to standard output, after the run's own
// lines on standard error; the output file is the same as without it.
TEST(PictureEndToEnd, ADashWritesThePictureToStandardOutput) {
    const ScratchRun run(silenceToneSilenceWav());
    const ToolRun plain = run.run({"-nr", "-ctl", "100"});
    ASSERT_EQ(plain.exitCode, 0);
    const Bytes expected = run.output();
    const ToolRun result = run.run({"-nr", "-ctl", "100", "-pic", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(result.stderrText, plain.stderrText);
    EXPECT_EQ(run.output(), expected);
    EXPECT_TRUE(result.stdoutText.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
    EXPECT_TRUE(result.stdoutText.ends_with("</svg>\n"));
    writeTextFile(run.path("stdout.svg"), result.stdoutText);
    expectParses(run.path("stdout.svg"));
}

// The picture's look at each part stands in for the analysis's meter where
// no clip is allowed: in every format, over many parts, a run with -pic
// prints and writes exactly what it does without.
TEST(PictureEndToEnd, APictureChangesNothingElseTheRunDoes) {
    for (const char* name : {"Canonical", "Mono", "Bits24", "Bits8Mono", "Bits24Mono", "Bits32SixChannels", "Float32",
                             "Float64Extensible", "Bits24SurroundExtensible"}) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"-nr", "-ctl", "100", "-bs", "600"}, {"-nri", "-sw", "-bs", "960"},
              {"-nr", "-ncl", "3", "-bs", "600"}, {"-nr", "-npk", "-30", "-nmg", "60"}, {"-na"}}) {
            SCOPED_TRACE(testing::Message() << name << " " << testing::PrintToString(options));
            const ScratchRun run(fixtures::fixture(name));
            const ToolRun plain = run.run(options);
            const Bytes expected = run.output();
            std::vector<std::string> drawn = options;
            drawn.insert(drawn.end(), {"-pic", run.path("p.svg")});
            const ToolRun result = run.run(drawn);
            EXPECT_EQ(result.exitCode, plain.exitCode);
            EXPECT_EQ(result.stderrText, plain.stderrText);
            EXPECT_EQ(run.output(), expected);
            expectParses(run.path("p.svg"));
        }
    }
}

// A gain that clips, over parts the ring's threads work slice by slice,
// fixed (the input drawn before the gain) or found by an analysis that
// allows clips (the input drawn by the analysis): the marks' counts add up
// to the report's clamped samples, which are the same as in a run without
// the picture; the header gives the input's peak and the output's at full
// scale.
TEST(PictureEndToEnd, ClippedMarksCountWhatTheGainClamped) {
    const std::vector<Frame> frames = toneFrames(60000, 12000, 5);
    int peak = 0;
    for (const Frame frame : frames) peak = std::max({peak, std::abs(int{frame.left}), std::abs(int{frame.right})});
    std::array<char, 32> peakText{};
    std::snprintf(peakText.data(), peakText.size(), "%.1f", 20 * std::log10(peak / 32768.0));
    for (const std::vector<std::string>& gain : {std::vector<std::string>{"-ndb", "120"}, {"-nr", "-ncl", "200"}}) {
        SCOPED_TRACE(gain[0]);
        const ScratchRun run(canonicalWav(frames));
        std::vector<std::string> options = gain;
        options.insert(options.end(), {"-bs", "40000", "-rep", run.path("r.json")});
        ASSERT_EQ(run.run(options).exitCode, 0);
        const auto plain = nlohmann::json::parse(readTextFile(run.path("r.json")));
        options.insert(options.end(), {"-pic", run.path("p.svg")});
        const ToolRun result = run.run(options);
        ASSERT_EQ(result.exitCode, 0) << result.stderrText;
        const auto report = nlohmann::json::parse(readTextFile(run.path("r.json")));
        EXPECT_EQ(report["gain"]["clamped"], plain["gain"]["clamped"]);
        std::uint64_t reported = 0;
        for (const auto& count : report["gain"]["clamped"]) reported += count.get<std::uint64_t>();
        ASSERT_GT(reported, 0U);
        const std::string svg = run.path("p.svg");
        expectParses(svg);
        const std::string marks = "//*[local-name()='g'][@class='clipped']/*[local-name()='path']";
        EXPECT_GT(std::stoi(xpath(svg, "count(" + marks + ")")), 20);
        // Every mark's tooltip, "N clipped samples", in one answer.
        const std::string titles = xpath(svg, marks + "/*[local-name()='title']/text()");
        const std::regex count("([0-9]+) clipped sample");
        std::uint64_t drawnTotal = 0;
        for (auto it = std::sregex_iterator(titles.begin(), titles.end(), count); it != std::sregex_iterator(); ++it) {
            drawnTotal += std::stoull((*it)[1].str());
        }
        EXPECT_EQ(drawnTotal, reported);
        const std::string figures = xpath(svg, "string(//*[local-name()='text'][@class='figures'])");
        EXPECT_TRUE(figures.starts_with("peak " + std::string(peakText.data()) + " dBFS \xC2\xB7 ")) << figures;
        EXPECT_TRUE(figures.ends_with("peak after 0.0 dBFS \xC2\xB7 clipped " + std::to_string(reported))) << figures;
    }
}

// A key that stops the analysis before its first part leaves a plain
// copy: the processing pass then draws the whole input, with no output
// envelope and nothing hatched, and the header says how the run ended.
TEST(PictureEndToEnd, AKeyStoppedAnalysisLeavesTheCopyToDrawTheInput) {
    const ScratchRun run(silenceToneSilenceWav());
    const std::string svg = run.path("p.svg");
    const ToolRun result = run.run({"-nr", "-df", "-bs", "88200", "-pic", svg}, keyAfterTheStart(run.dir.dir(), "x"));
    ASSERT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    expectParses(svg);
    EXPECT_EQ(xpath(svg, "count(//*[local-name()='path'][@class='output'])"), "0");
    EXPECT_EQ(xpath(svg, "count(//*[local-name()='rect'][@class='unwritten'])"), "0");
    const std::string figures = xpath(svg, "string(//*[local-name()='text'][@class='figures'])");
    EXPECT_EQ(figures, "peak -20.0 dBFS \xC2\xB7 end stopped-by-key");
    const std::optional<PngImage> png = renderPng(svg);
    if (!png) return;
    const Layout layout = layoutOf(static_cast<std::uint64_t>(toneLengthSeconds * toneRate));
    for (int column = layout.columnOfSeconds(toneStartSeconds) + 2; column < layout.columnOfSeconds(toneEndSeconds) - 2;
         ++column) {
        const std::optional<double> top = inputTop(*png, layout, 0, column);
        ASSERT_TRUE(top.has_value()) << column;
        EXPECT_NEAR(*top, layout.yOfDb(0, -20), 2.0) << column;
    }
}

// The README's picture is the tool's own, made from the sample; a picture
// holds nothing that changes from run to run, so the same run makes it again.
TEST(PictureEndToEnd, TheReadmesPictureIsTheSamplesPicture) {
    const ScratchDir dir;
    const std::string source = TAMBRELO_SOURCE_DIR;
    const std::string svg = dir.path("sample-picture.svg");
    const ToolRun result =
        runTool({source + "/samples/sample.wav", dir.path("out.wav"), "-nr", "-ctl", "50", "-pic", svg});
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    EXPECT_EQ(readTextFile(svg), readTextFile(source + "/docs/sample-picture.svg"))
        << "remake it: build/tambrelo samples/sample.wav out.wav -nr -ctl 50 -pic docs/sample-picture.svg";
}

}  // namespace
}  // namespace tambrelo::test
