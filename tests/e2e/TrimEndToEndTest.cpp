#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

constexpr Frame silent{0, 0};
constexpr Frame hiss{20, -30};

const char* const boundaryWarning = "Warning! Endpart";

struct TrimCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<Frame> input;
    // The audio that must come out, every sample as written.
    std::vector<Frame> output;
};

std::string describe(const std::vector<Frame>& frames) {
    std::ostringstream text;
    for (const Frame& frame : frames) text << '(' << frame.left << ',' << frame.right << ") ";
    return text.str();
}

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimRun : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimRun, WritesExactlyTheKeptFrames) {
    const TrimCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir.path("in.wav"), canonicalWav(c.input));
    std::vector<std::string> args{dir.path("in.wav"), dir.path("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Bytes out = readFile(dir.path("out.wav"));
    ASSERT_GE(out.size(), 44U);
    const auto kept = static_cast<std::uint32_t>(4 * c.output.size());
    EXPECT_EQ(le32At(out, 40), kept);
    EXPECT_EQ(le32At(out, 4), kept + 36);
    EXPECT_EQ(out, canonicalWav(c.output)) << "audio written: " << describe(framesOf(out, 44));
    EXPECT_EQ(run.stderrText.find(boundaryWarning), std::string::npos) << run.stderrText;
}

// Parts are made small with -bs: 8 bytes is two frames, 12 is three, 16 four.
INSTANTIATE_TEST_SUITE_P(
    Trim, TrimRun,
    testing::Values(
        TrimCase{"OnePartQuietLoudQuietQuiet",
                 {"-ctl", "50"},
                 {silent, {1000, -1000}, hiss, silent},
                 {{1000, -1000}, hiss}},
        TrimCase{"OnePartWithoutLoudKeepsFirstFrame", {"-ctl", "50"}, {hiss, silent, hiss, hiss}, {hiss}},
        TrimCase{"OnePartLoudOnlyWhole",
                 {"-ctl", "50"},
                 {{51, 0}, {0, -51}, {-32768, 32767}},
                 {{51, 0}, {0, -51}, {-32768, 32767}}},
        TrimCase{"QuietFirstPartCutToo",
                 {"-ctl", "50", "-bs", "12"},
                 {silent, hiss, silent, {700, 0}, silent, hiss},
                 {{700, 0}, silent}},
        TrimCase{"LastPartEndingLoudWrittenWhole",
                 {"-ctl", "50", "-bs", "8"},
                 {hiss, {0, 900}, silent, {-900, 0}},
                 {{0, 900}, silent, {-900, 0}}},
        TrimCase{"ThreePartsKeepOneOfThreeTrailingQuiet",
                 {"-ctl", "50", "-bs", "16"},
                 {silent, hiss, {300, 300}, silent,  //
                  silent, silent, hiss, silent,      //
                  {-300, 5}, hiss, silent, hiss},
                 {{300, 300}, silent, silent, silent, hiss, silent, {-300, 5}, hiss}},
        TrimCase{"LoudEndsInFirstOfTwoParts",
                 {"-ctl", "50", "-bs", "12"},
                 {silent, {400, 0}, hiss, hiss, silent, hiss},
                 {{400, 0}, hiss}},
        TrimCase{"CutLevelAtSampleLevelIsQuiet",
                 {"-ctl", "100"},
                 {silent, {100, -100}, silent},
                 {silent}},
        TrimCase{"CutLevelOneBelowIsLoud",
                 {"-ctl", "99"},
                 {silent, {100, -100}, silent},
                 {{100, -100}, silent}},
        TrimCase{"NegativeCutLevelCutsNothing", {"-ctl", "-5"}, {silent, silent, silent}, {silent, silent, silent}},
        TrimCase{"CutLevelFullScaleNothingLoud",
                 {"-ctl", "32768", "-bs", "8"},
                 {silent, {-32768, 32767}, {-32768, -32768}, {32767, 32767}},
                 {silent}},
        TrimCase{"CutLevelZeroWithCopyWritesWhole", {"-df", "-ctl", "0"}, {silent, hiss, silent}, {silent, hiss, silent}},
        // Peak 16383 gives the reference 16384 and the float gain 2.0: 60
        // becomes 120 and is loud at 100, although the input never exceeds it
        // outside the middle part.
        TrimCase{"FloatGainFromAnalysisJudgedAfterGain",
                 {"-nr", "-ctl", "100", "-bs", "12"},
                 {silent, silent, {60, -10},  //
                  {16383, -16383}, {1, 1}, silent, //
                  {-10, 60}, silent, silent},
                 {{120, -20}, {32766, -32766}, {2, 2}, silent, {-20, 120}, silent}},
        // The same file in integer mode: the fixed gain is 133849088 / 16384
        // = 8169, and a sample s becomes (s * 8169) >> 12.
        TrimCase{"FixedGainFromAnalysisJudgedAfterGain",
                 {"-nri", "-ctl", "100", "-bs", "12"},
                 {silent, silent, {60, -10},  //
                  {16383, -16383}, {1, 1}, silent, //
                  {-10, 60}, silent, silent},
                 {{119, -20}, {32674, -32675}, {1, 1}, silent, {-20, 119}, silent}},
        // 6 dB given: the float gain 10^0.3 = 1.99526..., so 50 becomes 99
        // (quiet) and 51 becomes 101 (loud).
        TrimCase{"TenthsDbGainJudgedAfterGain",
                 {"-ndb", "60", "-ctl", "100"},
                 {silent, {50, -50}, {51, 0}, silent, silent},
                 {{101, 0}, silent}},
        // The decision looks at both channels alike; the exchange only
        // changes where the kept values are stored.
        TrimCase{"SwapChangesNoDecision",
                 {"-sw", "-ctl", "50", "-bs", "8"},
                 {silent, {0, 51}, {-51, 7}, hiss},
                 {{51, 0}, {7, -51}, {-30, 20}}}),
    [](const testing::TestParamInfo<TrimCase>& param) { return std::string(param.param.name); });

// A key waiting when the search for the ends begins stops the run as a key
// in the analysis does: nothing to do, or with -df a plain copy. The search
// prints nothing of its own.
TEST(TrimStop, KeyBeforeTheSearchStopsAsInTheAnalysis) {
    ScratchDir dir;
    const Bytes input = canonicalWav(std::vector<Frame>{silent, {500, 500}, silent, silent});
    writeFile(dir.path("in.wav"), input);
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    options.keyBeforeStart = "q";
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-ctl", "50", "-bs", "8"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_EQ(run.stderrText, "\nNothing to do. Exiting.");
    EXPECT_TRUE(run.terminalRestored);
    EXPECT_FALSE(fileExists(dir.path("out.wav")));

    const ToolRun copy =
        runTool({dir.path("in.wav"), dir.path("out.wav"), "-ctl", "50", "-sw", "-df", "-bs", "8"}, options);
    EXPECT_EQ(copy.exitCode, 0) << copy.stderrText;
    EXPECT_EQ(copy.stderrText,
              "\rRead    ... part  1/2 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  2/2 (    0/0 kbytes) \rProcess \rWrite   ...\n");
    EXPECT_EQ(readFile(dir.path("out.wav")), input);
}

TEST(TrimStop, MultiPartRunShowsOnlyTheStatusLine) {
    ScratchDir dir;
    writeFile(dir.path("in.wav"), canonicalWav(std::vector<Frame>{silent, silent, silent, silent, silent, silent}));
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-ctl", "50", "-bs", "8"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    // An all-quiet file keeps its first frame, and says why.
    EXPECT_EQ(run.stderrText,
              "\rRead    ... part  1/3 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  2/3 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  3/3 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\nAll of the audio lies within the cut level (50): only its first frame is kept.\n");
    EXPECT_EQ(le32At(readFile(dir.path("out.wav")), 40), 4U);
}

}  // namespace
}  // namespace tambrelo::test
