// Runs the built tool on generated files for the analysis, the normalizing
// options and the fixed dB gain, and compares whole output files and whole
// standard error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

using Args = std::vector<std::string>;
using FrameList = std::vector<Frame>;

// Small-amplitude audio: left within +-1000, right within +-900.
FrameList patternFrames(std::size_t count) {
    FrameList frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        frames[i] = {static_cast<std::int16_t>(static_cast<int>((i * 37) % 2001) - 1000),
                     static_cast<std::int16_t>(static_cast<int>((i * 53) % 1801) - 900)};
    }
    return frames;
}

// Three parts of 4096, 4096 and 2048 bytes with "-bs 4096": part 1 peaks
// at -8192 (reference 8193), part 2 at -16384 (reference 16385), part 3 is
// quiet, so the running figures stay those of part 2.
FrameList threeParts() {
    FrameList frames = patternFrames(2560);
    frames[500].left = -8192;
    frames[1500].right = -16384;
    return frames;
}

// The same with a 32767 in part 1: the reference is 32768 there.
FrameList loudThreeParts() {
    FrameList frames = threeParts();
    frames[100].left = 32767;
    return frames;
}

// Five parts of 4096 bytes; part 2 holds -30000, which reaches the default
// sign limit.
FrameList fiveParts() {
    FrameList frames = patternFrames(5120);
    frames[1500].left = -30000;
    return frames;
}

const Args smallParts = {"-bs", "4096"};

const std::string analysisStart = "\rAnalize ... ";
const std::string nothingToDo = "\nNothing to do. Exiting.";

const std::string threePartsAnalysis =
    analysisStart +
    "\rAnalize ... part  1/3 (    4/10 kbytes) (peek/maxclip: -12.0dB/-0.0dB) "
    "\rAnalize ... part  2/3 (    8/10 kbytes) (peek/maxclip: -6.0dB/-0.0dB) "
    "\rAnalize ... part  3/3 (   10/10 kbytes) (peek/maxclip: -6.0dB/-0.0dB) ";
const std::string threePartsGainLine = "\rRead    ... part  3/3 (   10/10 kbytes) (gain/maxclip: +";
const std::string threePartsPass =
    "\rRead    ... part  1/3 (    4/10 kbytes) \rProcess \rWrite   ..."
    "\rRead    ... part  2/3 (    8/10 kbytes) \rProcess \rWrite   ..."
    "\rRead    ... part  3/3 (   10/10 kbytes) \rProcess \rWrite   ...";

const std::string fivePartsPass =
    "\rRead    ... part  1/5 (    4/20 kbytes) \rProcess \rWrite   ..."
    "\rRead    ... part  2/5 (    8/20 kbytes) \rProcess \rWrite   ..."
    "\rRead    ... part  3/5 (   12/20 kbytes) \rProcess \rWrite   ..."
    "\rRead    ... part  4/5 (   16/20 kbytes) \rProcess \rWrite   ..."
    "\rRead    ... part  5/5 (   20/20 kbytes) \rProcess \rWrite   ...";

Args join(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Each sample through a gain computed here, independently of the tool.
FrameList gained(const FrameList& frames, const std::function<double(double)>& step) {
    const auto one = [&](std::int16_t sample) {
        const double value = std::clamp(step(static_cast<double>(sample)), -32768.0, 32767.0);
        return static_cast<std::int16_t>(value);
    };
    FrameList out;
    for (const Frame& frame : frames) out.push_back({one(frame.left), one(frame.right)});
    return out;
}

// Float mode: the exact product, truncated toward zero.
FrameList floatGained(const FrameList& frames, float gain) {
    return gained(frames, [gain](double s) { return std::trunc(s * static_cast<double>(gain)); });
}

// Integer mode: the product with gain/4096, rounded toward minus infinity.
FrameList fixedGained(const FrameList& frames, std::uint32_t fixedGain) {
    return gained(frames, [fixedGain](double s) { return std::floor(s * fixedGain / 4096.0); });
}

class AnalysisRun : public testing::Test {
protected:
    std::string in() const { return files_.in; }
    std::string out() const { return files_.out; }
    std::string folder() const { return files_.dir.dir(); }

    ToolRun run(const FrameList& frames, const Args& options, const RunOptions& how = {}) {
        files_.writeInput(canonicalWav(frames));
        return files_.run(options, how);
    }

    ScratchRun files_;
};

// ---- -na ----

TEST_F(AnalysisRun, AnalyzeOnlyShowsTheFiguresAndHasNothingToDo) {
    const Bytes untouched = {'k', 'e', 'e', 'p'};
    for (const Args& extra : {Args{}, Args{"-sw"}, Args{"-df"}, Args{"-ctl", "50"}, Args{"-sw", "-df", "-ctl", "50"}}) {
        SCOPED_TRACE(testing::PrintToString(extra));
        writeFile(out(), untouched);
        const ToolRun result = run(threeParts(), join(join({"-na"}, extra), smallParts));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.stderrText, threePartsAnalysis + nothingToDo);
        EXPECT_EQ(readFile(out()), untouched);
    }
}

TEST_F(AnalysisRun, AnalyzeOnlyFiguresOfSilenceAndFullScale) {
    struct FigureCase {
        const char* name;
        FrameList frames;
        std::string line;
    };
    const std::vector<FigureCase> cases = {
        {"AllZero", FrameList(1024, Frame{0, 0}),
         "\rAnalize ... part  1/1 (    4/4 kbytes) (peek/maxclip: -90.3dB/+90.3dB) "},
        {"SingleMinus32768", [] { FrameList f(1024, Frame{3, -3}); f[7].right = -32768; return f; }(),
         "\rAnalize ... part  1/1 (    4/4 kbytes) (peek/maxclip: +0.0dB/+0.0dB) "},
        {"Loudest32767", [] { FrameList f(1024, Frame{3, -3}); f[7].left = 32767; return f; }(),
         "\rAnalize ... part  1/1 (    4/4 kbytes) (peek/maxclip: +0.0dB/-0.0dB) "},
    };
    for (const FigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun result = run(c.frames, {"-na"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.stderrText, analysisStart + c.line + nothingToDo);
        EXPECT_FALSE(fileExists(out()));
    }
}

TEST_F(AnalysisRun, AnalyzeOnlyAtTheSignLimitLetsOtherStepsWriteWithoutGain) {
    const FrameList frames = loudThreeParts();
    const std::string analysis = analysisStart +
                                 "\rAnalize ... part  1/3 (    4/10 kbytes) (peek/maxclip: +0.0dB/-0.0dB) ";
    {
        SCOPED_TRACE("alone");
        const ToolRun result = run(frames, join({"-na"}, smallParts));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.stderrText, analysis + nothingToDo);
        EXPECT_FALSE(fileExists(out()));
    }
    struct WriteCase {
        Args options;
        FrameList expected;
    };
    for (const WriteCase& c : {WriteCase{{"-na", "-sw"}, swapped(frames)}, WriteCase{{"-df", "-na"}, frames}}) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ToolRun result = run(frames, join(c.options, smallParts));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText, analysis + threePartsPass + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(c.expected));
    }
}

// ---- -nr, -nri, -ncl, -nsl ----

TEST_F(AnalysisRun, NormalizesWithTheGainFromTheReference) {
    // Reference 16385: floatGain 1.9998779296875, fixedGain 8169.
    const FrameList frames = threeParts();
    struct ModeCase {
        Args options;
        FrameList expected;
    };
    const std::vector<ModeCase> cases = {
        {{"-nr"}, floatGained(frames, 1.9998779296875F)},
        {{"-ndb", "0"}, floatGained(frames, 1.9998779296875F)},  // 0 dB is no fixed gain
        {{"-nri", "-ndb", "0"}, floatGained(frames, 1.9998779296875F)},
        {{"-na", "-nr"}, floatGained(frames, 1.9998779296875F)},
        {{"-nri"}, fixedGained(frames, 8169)},
        {{"-ndb", "0", "-nri"}, fixedGained(frames, 8169)},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ToolRun result = run(frames, join(c.options, smallParts));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText, threePartsAnalysis + threePartsGainLine + threePartsPass + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(c.expected));
    }
    // The loudest sample lands just below full scale, in both modes.
    EXPECT_EQ(floatGained(frames, 1.9998779296875F)[1500].right, -32766);
    EXPECT_EQ(fixedGained(frames, 8169)[1500].right, -32676);
}

TEST_F(AnalysisRun, AllowedClipsLowerTheReference) {
    // Two samples of level 30000 may clip with -ncl 2, so the reference is
    // 20001 (one sample of 20000): floatGain 32768/20001, fixedGain 6692.
    FrameList frames = patternFrames(1024);
    frames[10].left = 30000;
    frames[20].right = -30000;
    frames[30].left = 20000;
    const std::string expectedText =
        analysisStart + "\rAnalize ... part  1/1 (    4/4 kbytes) (peek/maxclip: -4.3dB/+3.5dB) " +
        "\rRead    ... part  1/1 (    4/4 kbytes) (gain/maxclip: +" +
        "\rRead    ... part  1/1 (    4/4 kbytes) \rProcess \rWrite   ...\n";
    struct ClipCase {
        Args options;
        FrameList expected;
    };
    const FrameList floatOut = floatGained(frames, 1.6383180618286133F);
    const FrameList fixedOut = fixedGained(frames, 6692);
    for (const ClipCase& c : {ClipCase{{"-nr", "-ncl", "2"}, floatOut}, ClipCase{{"-ncl", "2", "-nri"}, fixedOut}}) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ToolRun result = run(frames, c.options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText, expectedText);
        EXPECT_EQ(readFile(out()), canonicalWav(c.expected));
    }
    EXPECT_EQ(floatOut[10].left, 32767);
    EXPECT_EQ(floatOut[20].right, -32768);
    EXPECT_EQ(floatOut[30].left, 32766);

    // Without -ncl the reference is 30001, at or above the sign limit.
    const ToolRun plain = run(frames, {"-nr"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.stderrText,
              analysisStart + "\rAnalize ... part  1/1 (    4/4 kbytes) (peek/maxclip: -0.8dB/-0.0dB) " + nothingToDo);
}

TEST_F(AnalysisRun, SignLimitAtTheReferenceSwitchesNormalizationOff) {
    const FrameList frames = threeParts();
    const std::string twoLines = analysisStart +
                                 "\rAnalize ... part  1/3 (    4/10 kbytes) (peek/maxclip: -12.0dB/-0.0dB) "
                                 "\rAnalize ... part  2/3 (    8/10 kbytes) (peek/maxclip: -6.0dB/-0.0dB) ";
    {
        SCOPED_TRACE("equal to the reference");
        const ToolRun result = run(frames, join({"-nr", "-nsl", "16385"}, smallParts));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.stderrText, twoLines + nothingToDo);
        EXPECT_FALSE(fileExists(out()));
    }
    {
        SCOPED_TRACE("equal, with -sw");
        const ToolRun result = run(frames, join({"-nr", "-nsl", "16385", "-sw"}, smallParts));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText, twoLines + threePartsPass + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(swapped(frames)));
    }
    {
        SCOPED_TRACE("one above the reference");
        const ToolRun result = run(frames, join({"-nsl", "16386", "-nri"}, smallParts));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText, threePartsAnalysis + threePartsGainLine + threePartsPass + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(fixedGained(frames, 8169)));
    }
}

TEST_F(AnalysisRun, SignLimitReachedInPartTwoOfFiveEndsTheAnalysis) {
    const FrameList frames = fiveParts();
    const std::string twoLines = analysisStart +
                                 "\rAnalize ... part  1/5 (    4/20 kbytes) (peek/maxclip: -30.3dB/-0.0dB) "
                                 "\rAnalize ... part  2/5 (    8/20 kbytes) (peek/maxclip: -0.8dB/-0.0dB) ";
    {
        SCOPED_TRACE("-nr alone");
        const ToolRun result = run(frames, join({"-nr"}, smallParts));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.stderrText, twoLines + nothingToDo);
        EXPECT_FALSE(fileExists(out()));
    }
    struct WriteCase {
        Args options;
        FrameList expected;
    };
    for (const WriteCase& c : {WriteCase{{"-nri", "-sw"}, swapped(frames)}, WriteCase{{"-df", "-nr"}, frames}}) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ToolRun result = run(frames, join(c.options, smallParts));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText, twoLines + fivePartsPass + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(c.expected));
    }
}

TEST_F(AnalysisRun, SilenceStaysSilentUnderTheLargestGains) {
    // Reference 1: floatGain 32768.0 and fixedGain 133,849,088.
    const FrameList frames(1024, Frame{0, 0});
    for (const Args& options : {Args{"-nr"}, Args{"-nri"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ToolRun result = run(frames, options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrText,
                  analysisStart + "\rAnalize ... part  1/1 (    4/4 kbytes) (peek/maxclip: -90.3dB/+90.3dB) " +
                      "\rRead    ... part  1/1 (    4/4 kbytes) (gain/maxclip: +" +
                      "\rRead    ... part  1/1 (    4/4 kbytes) \rProcess \rWrite   ...\n");
        EXPECT_EQ(readFile(out()), canonicalWav(frames));
    }
}

TEST_F(AnalysisRun, FewSamplesTakeTheLargestGain) {
    // Four non-zero samples, all allowed to clip: reference 1. The Integer
    // products (30000 x 133,849,088) leave the 32-bit range and saturate.
    FrameList frames(1024, Frame{0, 0});
    frames[5] = {1, -1};
    frames[600] = {30000, -30000};
    struct LargestCase {
        Args options;
        Frame one;
        Frame loud;
    };
    for (const LargestCase& c : {LargestCase{{"-nri", "-ncl", "4"}, {32678, -32678}, {32767, -32768}},
                                 LargestCase{{"-ncl", "4", "-nr"}, {32767, -32768}, {32767, -32768}}}) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        FrameList expected(1024, Frame{0, 0});
        expected[5] = c.one;
        expected[600] = c.loud;
        const ToolRun result = run(frames, c.options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(readFile(out()), canonicalWav(expected));
    }
}

// ---- -ndb ----

TEST_F(AnalysisRun, FixedGainInTenthsOfADecibel) {
    const FrameList frames = threeParts();
    struct DbCase {
        Args options;
        FrameList expected;
        std::size_t clipped;  // samples the gain clamps
    };
    std::size_t nonZero = 0;
    for (const Frame& frame : frames) nonZero += (frame.left != 0 ? 1U : 0U) + (frame.right != 0 ? 1U : 0U);
    // +6.5 dB clamps the -16384 alone; the huge gains every sample but 0.
    const std::vector<DbCase> cases = {
        {{"-ndb", "65"}, floatGained(frames, 2.1134891510009766F), 1},
        {{"-nri", "-ndb", "65"}, floatGained(frames, 2.1134891510009766F), 1},
        {{"-na", "-ndb", "65"}, floatGained(frames, 2.1134891510009766F), 1},
        {{"-ndb", "65", "-nri"}, fixedGained(frames, 8656), 1},
        {{"-ndb", "-30"}, floatGained(frames, 0.7079457640647888F), 0},
        {{"-ndb", "-30", "-nri"}, fixedGained(frames, 2899), 0},
        {{"-ndb", "1205", "-nri"}, fixedGained(frames, 0xFFFFFFFFU), nonZero},
        {{"-ndb", "9999"}, gained(frames, [](double s) { return s == 0 ? 0.0 : s * HUGE_VAL; }), nonZero},
    };
    for (const DbCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const ToolRun result = run(frames, join(c.options, smallParts));
        EXPECT_EQ(result.exitCode, 0);
        // No analysis and no gain line: the gain is known without reading;
        // after the pass, the samples it clipped, if any.
        const std::string clippedLine =
            c.clipped == 0 ? ""
                           : "\nWarning! The gain clipped " + std::to_string(c.clipped) + " samples (clamped to full scale)!";
        EXPECT_EQ(result.stderrText, threePartsPass + clippedLine + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(c.expected));
    }
    // +6.5 dB clips the loudest samples, -3 dB keeps them well inside.
    EXPECT_EQ(floatGained(frames, 2.1134891510009766F)[1500].right, -32768);
    EXPECT_EQ(floatGained(frames, 0.7079457640647888F)[1500].right, -11598);

    const ToolRun analyzeLast = run(frames, join({"-ndb", "65", "-na"}, smallParts));
    EXPECT_EQ(analyzeLast.exitCode, 1);
    EXPECT_EQ(analyzeLast.stderrText, nothingToDo);
}

// ---- Keys and signals ----

// A key pressed once the run started, before the analysis reads its first part.
TEST_F(AnalysisRun, KeyWaitingBeforeTheAnalysisCancelsEverythingButTheCopy) {
    const FrameList frames = threeParts();
    const RunOptions terminal = keyAfterTheStart(folder(), "k");
    for (const Args& options : {Args{"-nr"}, Args{"-nri", "-sw"}, Args{"-ctl", "50", "-nr"}, Args{"-na", "-sw"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ToolRun result = run(frames, join(options, smallParts), terminal);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.stderrText, readWaitNote + analysisStart + "\rTerminated  " + nothingToDo);
        EXPECT_FALSE(fileExists(out()));
        EXPECT_TRUE(result.terminalRestored);
    }
    // With -df a plain copy: no gain, no swap, no trim, and the key did not
    // also stop the processing pass; after -na as after -nr.
    for (const Args& options : {Args{"-nr", "-sw", "-ctl", "5000", "-df"}, Args{"-na", "-sw", "-df"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ToolRun copy = run(frames, join(options, smallParts), terminal);
        EXPECT_EQ(copy.exitCode, 0);
        EXPECT_EQ(copy.stderrText, readWaitNote + analysisStart + "\rTerminated  " + threePartsPass + "\n");
        EXPECT_EQ(readFile(out()), canonicalWav(frames));
        EXPECT_TRUE(copy.terminalRestored);
    }
}

// Enough one-frame parts ("-bs 4") that the analysis is still running when
// a key typed after its first line arrives.
constexpr std::size_t manyParts = 50000;
const Args oneFrameParts = {"-bs", "4"};
const std::string firstOfManyParts = "\rAnalize ... part  1/50000 ";

TEST_F(AnalysisRun, KeyDuringTheAnalysisStopsItBeforeTheNextPart) {
    RunOptions terminal;
    terminal.stdinKind = StdinKind::Terminal;
    terminal.trigger = firstOfManyParts;
    terminal.keyOnTrigger = "k";
    const ToolRun result = run(patternFrames(manyParts), join({"-nr", "-sw", "-ctl", "50"}, oneFrameParts), terminal);
    EXPECT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.exitCode, 1);
    const std::string ending = "\rTerminated  " + nothingToDo;
    ASSERT_GE(result.stderrText.size(), ending.size());
    EXPECT_EQ(result.stderrText.substr(result.stderrText.size() - ending.size()), ending);
    EXPECT_EQ(result.stderrText.rfind(analysisStart + firstOfManyParts, 0), 0U);
    const std::size_t analyzed = countOf(result.stderrText, "\rAnalize ... part ");
    EXPECT_GE(analyzed, 1U);
    EXPECT_LT(analyzed, manyParts);
    EXPECT_EQ(countOf(result.stderrText, "Terminated"), 1U);
    EXPECT_FALSE(fileExists(out()));
    EXPECT_TRUE(result.terminalRestored);
}

TEST_F(AnalysisRun, KeyDuringTheLastAnalyzedPartStopsTheProcessingPassAtOnce) {
    // The tool is stopped as soon as the analysis's last line appears and
    // the key is typed while it is held, so the key comes after the
    // analysis's last key test. The stop can land only after the processing
    // pass has already passed its first key test; such a try proves nothing
    // and is repeated. A key lost between the passes fails every try.
    RunOptions terminal;
    terminal.stdinKind = StdinKind::Terminal;
    terminal.trigger = threePartsAnalysis.substr(threePartsAnalysis.rfind('\r'));
    terminal.keyOnTrigger = "k";
    terminal.whileHeld = [] {};
    const FrameList frames = threeParts();
    const std::string tooLate = "\rRead    ... part  1/3";
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        const ToolRun result = run(frames, join({"-nr"}, smallParts), terminal);
        ASSERT_TRUE(result.triggerSeen);
        ASSERT_EQ(result.exitCode, 0);
        ASSERT_TRUE(result.terminalRestored);
        if (result.stderrText.find(tooLate) != std::string::npos) continue;
        caught = true;
        EXPECT_EQ(result.stderrText, threePartsAnalysis + threePartsGainLine + "\rTerminated \n");
        // Nothing of any part was written: the header counts 0 bytes.
        EXPECT_EQ(readFile(out()), canonicalWav(Bytes{}));
    }
    EXPECT_TRUE(caught) << "the key never stopped the processing pass before its first part";
}

TEST_F(AnalysisRun, StopSignalDuringTheAnalysisEndsTheRunWithoutOutput) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        RunOptions how;
        how.trigger = firstOfManyParts;
        how.signalOnTrigger = signalNumber;
        const ToolRun result = run(patternFrames(manyParts), join({"-nr", "-df"}, oneFrameParts), how);
        EXPECT_TRUE(result.triggerSeen);
        EXPECT_EQ(result.exitCode, 128 + signalNumber);
        EXPECT_EQ(result.stderrText.find(nothingToDo), std::string::npos);
        EXPECT_FALSE(fileExists(out()));
    }
}

// A wider format's part, whichever half holds its loudest sample and
// whatever the other half holds, gives the levels of that sample.
TEST(AnalysisOfWideFormats, TheLoudestSampleCountsWhereverItLies) {
    constexpr std::size_t partBytes = 262140;  // -bs 262144 in whole 24-bit stereo frames
    constexpr std::size_t partSamples = partBytes / 3;
    struct Case {
        const char* name;
        std::size_t loudAt;  // sample index of the -4194304 in the first part
        std::int64_t around;  // every other sample of the first part: +-around
        std::size_t aroundFrom;
    };
    const std::vector<Case> cases = {
        {"loud in the first half, quiet after", 1000, 3, 0},
        {"silent first half, loud in the second", partSamples - 1000, 0, 0},
        {"quiet first half, loud in the second", partSamples - 1000, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> values(3 * partSamples, 0);
        for (std::size_t i = c.aroundFrom; i < partSamples; ++i) values[i] = (i % 2 == 0) ? c.around : -c.around;
        values[c.loudAt] = -4194304;
        // Quiet later parts (a silent part has the peak of full scale).
        for (std::size_t i = partSamples; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i % 3) - 1;
        FmtBody fmt;
        fmt.bits = 24;
        const ScratchRun files(formatWav(fmt, intSamples(values, 24)));
        const ToolRun run = files.run({"-na", "-bs", "262144"});
        EXPECT_EQ(run.exitCode, 1);
        // Reference: the loudest level plus one step, in 16-bit units; peak alike.
        const double reference = (4194304.0 + 1.0) / 256.0;
        const double peak = 4194304.0 / 256.0;
        char figures[64];
        std::snprintf(figures, sizeof figures, "(peek/maxclip: %+1.1fdB/%+1.1fdB) ",
                      static_cast<double>(static_cast<float>(20.0 * std::log10(reference / 32768.0))),
                      static_cast<double>(static_cast<float>(20.0 * std::log10(peak * 32768.0 / reference / 32768.0))));
        for (const char* part : {"part  1/3", "part  2/3", "part  3/3"}) {
            const std::size_t at = run.stderrText.find(part);
            ASSERT_NE(at, std::string::npos) << run.stderrText;
            EXPECT_EQ(run.stderrText.substr(run.stderrText.find(") (", at) + 2, std::string(figures).size()), figures)
                << run.stderrText;
        }
    }
}

}  // namespace
}  // namespace tambrelo::test
