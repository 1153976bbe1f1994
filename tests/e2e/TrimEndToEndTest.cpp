// Trimming finds the true ends of the audio whatever the part size: each
// fixture runs at several -bs values, every output must be the same, and
// the frames kept must be the ones this test finds in the samples itself.
// Then small files at one part size each, whose kept frames are written out
// by hand, and a key or an all-quiet file meeting the search.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "app/RunSequence.h"
#include "platform/Reporter.h"
#include "platform/Signals.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

constexpr Frame silent{0, 0};
const char* const allQuietLine = "\nAll of the audio lies within the cut level";

// ---- What the test expects, from the samples ----

// The gain a run applies, as the test works it out.
struct Gain {
    enum class Kind { None, Float, Fixed } kind = Kind::None;
    float floatGain = 1.0F;
    std::uint32_t fixedGain = 4096;

    std::int32_t apply(std::int32_t sample) const {
        double value = sample;
        if (kind == Kind::Float) {
            value = std::trunc(static_cast<double>(sample) * static_cast<double>(floatGain));
        } else if (kind == Kind::Fixed) {
            value = std::floor(static_cast<double>(static_cast<std::int64_t>(sample) * fixedGain) / 4096.0);
        }
        return static_cast<std::int32_t>(std::clamp(value, -32768.0, 32767.0));
    }
};

Gain tenthsDb(int tenths) {
    return {Gain::Kind::Float, static_cast<float>(std::pow(10.0, tenths / 200.0)), 4096};
}

// -nr and -nri with no clips allowed: the reference is one above the
// highest level in the file, and at 30000 or more nothing is normalized.
Gain fromAnalysis(const std::vector<Frame>& frames, bool fixed) {
    std::int32_t peak = 0;
    for (const Frame& frame : frames) peak = std::max({peak, std::abs(frame.left), std::abs(frame.right)});
    const std::int32_t reference = std::min(peak + 1, 32768);
    if (reference >= 30000) return {};
    if (fixed) return {Gain::Kind::Fixed, 1.0F, 133849088U / static_cast<std::uint32_t>(reference)};
    return {Gain::Kind::Float, static_cast<float>(32768.0 / reference), 4096};
}

struct Expected {
    std::vector<Frame> kept;
    bool allQuiet = false;
};

Expected expectedOutput(const std::vector<Frame>& frames, const Gain& gain, std::int32_t cutLevel, int keepMs,
                        std::uint32_t rate, bool swap) {
    std::vector<Frame> gained;
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int32_t left = gain.apply(frames[i].left);
        const std::int32_t right = gain.apply(frames[i].right);
        gained.push_back(swap ? Frame{static_cast<std::int16_t>(right), static_cast<std::int16_t>(left)}
                              : Frame{static_cast<std::int16_t>(left), static_cast<std::int16_t>(right)});
        if (std::abs(left) > cutLevel || std::abs(right) > cutLevel) {
            if (!first) first = i;
            last = i;
        }
    }
    if (!first) return {{gained.front()}, true};
    const double marginMs = std::max(keepMs, 0);
    const auto margin = static_cast<std::size_t>(std::llround(marginMs * static_cast<double>(rate) / 1000.0));
    const std::size_t begin = *first > margin ? *first - margin : 0;
    const std::size_t end = std::min(frames.size(), last + 1 + std::max<std::size_t>(margin, 1));
    return {std::vector<Frame>(gained.begin() + static_cast<std::ptrdiff_t>(begin),
                               gained.begin() + static_cast<std::ptrdiff_t>(end)),
            false};
}

// ---- Fixtures ----

// Near-silence: levels up to 30, now and then exactly the cut level 50.
std::vector<Frame> quiet(std::size_t count, std::uint32_t seed = 1) {
    std::vector<Frame> frames;
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525U + 1013904223U;
        const auto value = static_cast<std::int16_t>(static_cast<int>(state >> 26) - 32);
        const auto left = static_cast<std::int16_t>(value / 2);
        frames.push_back(i % 11 == 5 ? Frame{50, -50} : Frame{left, value > 30 ? std::int16_t{30} : value});
    }
    return frames;
}

// Loud audio, a tone whose samples pass near zero.
std::vector<Frame> loud(std::size_t count, double peak = 3000.0) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const double value = peak * std::sin(0.7 * static_cast<double>(i) + 0.3);
        frames.push_back({static_cast<std::int16_t>(value), static_cast<std::int16_t>(-0.5 * value)});
    }
    return frames;
}

// Levels between 60 and 100: loud at 50, quiet once halved.
std::vector<Frame> faint(std::size_t count) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::int16_t>(60 + (i * 13) % 41);
        frames.push_back(i % 2 == 0 ? Frame{value, 0} : Frame{0, static_cast<std::int16_t>(-value)});
    }
    return frames;
}

std::vector<Frame> join(std::initializer_list<std::vector<Frame>> pieces) {
    std::vector<Frame> frames;
    for (const auto& piece : pieces) frames.insert(frames.end(), piece.begin(), piece.end());
    return frames;
}

enum class GainFrom { None, TenthsDb, FloatAnalysis, FixedAnalysis };

struct TrimEndsCase {
    const char* name;
    std::vector<Frame> frames;
    std::vector<std::string> options;  // beside -ctl 50 and -bs
    GainFrom gainFrom = GainFrom::None;
    int tenths = 0;
    int keepMs = 0;
    std::uint32_t rate = 1000;  // 1 ms is one frame
    bool swap = false;
};

void PrintTo(const TrimEndsCase& c, std::ostream* os) { *os << c.name; }

Bytes wavAt(std::uint32_t rate, const std::vector<Frame>& frames) {
    return WavBytes().riff().fmt(2, rate, 16).data(frameBytes(frames)).bytes();
}

class TrimEnds : public testing::TestWithParam<TrimEndsCase> {};

TEST_P(TrimEnds, SameFramesAtEveryPartSize) {
    const TrimEndsCase& c = GetParam();
    Gain gain;
    if (c.gainFrom == GainFrom::TenthsDb) gain = tenthsDb(c.tenths);
    if (c.gainFrom == GainFrom::FloatAnalysis) gain = fromAnalysis(c.frames, false);
    if (c.gainFrom == GainFrom::FixedAnalysis) gain = fromAnalysis(c.frames, true);
    const Expected expected = expectedOutput(c.frames, gain, 50, c.keepMs, c.rate, c.swap);
    const Bytes wanted = wavAt(c.rate, expected.kept);

    const ScratchRun files(wavAt(c.rate, c.frames));
    const auto whole = static_cast<unsigned>(4 * c.frames.size());
    // Two frames, 5, 8 and 13 frames a part, and the whole file in one part.
    for (const unsigned partBytes : {8U, 20U, 32U, 52U, whole}) {
        SCOPED_TRACE(testing::Message() << "-bs " << partBytes);
        std::vector<std::string> options{"-ctl", "50", "-bs", std::to_string(partBytes)};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run = files.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const Bytes out = files.output();
        EXPECT_EQ(out, wanted) << "frames written: " << (out.size() - 44) / 4 << ", wanted "
                               << expected.kept.size();
        EXPECT_EQ(run.stderrText.find("Endpart"), std::string::npos);
        const std::size_t line = run.stderrText.find(allQuietLine);
        EXPECT_EQ(line != std::string::npos, expected.allQuiet) << run.stderrText;
        if (expected.allQuiet) {
            EXPECT_TRUE(run.stderrText.ends_with("\nAll of the audio lies within the cut level (50): only its first "
                                                 "frame is kept.\n"))
                << run.stderrText;
        }
    }
}

std::vector<Frame> loneLoud() { return join({quiet(37, 2), {{0, -51}}, quiet(29, 3)}); }

// Loud audio in frames 7 to 24: the last frame of the first part of 8
// frames (and of the fourth part of 2) and the first frame of the fourth
// part of 8 (and of the thirteenth of 2).
std::vector<Frame> onPartEdges() {
    std::vector<Frame> frames = quiet(40, 4);
    frames[7] = {-2000, 0};
    for (std::size_t i = 8; i < 24; ++i) frames[i] = loud(1, 700.0 + 10.0 * static_cast<double>(i))[0];
    frames[12] = silent;
    frames[24] = {0, 51};
    return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Trim, TrimEnds,
    testing::Values(
        TrimEndsCase{"SilenceOfManyPartsAtBothEnds", join({quiet(60), loud(12), quiet(70, 5)}), {}},
        TrimEndsCase{"QuietMiddleLongerThanAPart", join({quiet(9), loud(5), quiet(40, 6), loud(3), quiet(11, 7)}), {}},
        TrimEndsCase{"LoudFromLastFrameOfAPartToFirstFrameOfOne", onPartEdges(), {}},
        TrimEndsCase{"AllQuiet", quiet(90, 8), {}},
        TrimEndsCase{"AllQuietWithMargin", quiet(90, 8), {"-ctk", "20"}, GainFrom::None, 0, 20},
        TrimEndsCase{"OneLoudFrameAlone", loneLoud(), {}},
        TrimEndsCase{"LoudAtBothOuterFrames", join({loud(1), quiet(50), loud(1)}), {}},
        // 30 becomes 59 at +6 dB: the quiet ends turn loud.
        TrimEndsCase{"GainMakesQuietLoud", join({quiet(30), loud(4), quiet(30, 9)}), {"-ndb", "60"},
                     GainFrom::TenthsDb, 60},
        // 60 to 100 become 30 to 50 at -6 dB: the faint ends turn quiet.
        TrimEndsCase{"GainMakesLoudQuiet", join({faint(30), loud(6), faint(25)}), {"-ndb", "-60"},
                     GainFrom::TenthsDb, -60},
        TrimEndsCase{"WithoutGainFaintIsLoud", join({quiet(10), faint(30), loud(6), faint(25), quiet(10)}), {}},
        TrimEndsCase{"AnalysisGainFloat", join({quiet(30), faint(10), loud(8, 20000.0), quiet(40, 10)}), {"-nr"},
                     GainFrom::FloatAnalysis},
        TrimEndsCase{"AnalysisGainFixed", join({quiet(30), faint(10), loud(8, 20000.0), quiet(40, 10)}), {"-nri"},
                     GainFrom::FixedAnalysis},
        TrimEndsCase{"MarginShorterThanTheSilence", join({quiet(40), loud(10), quiet(40, 11)}), {"-ctk", "7"},
                     GainFrom::None, 0, 7},
        TrimEndsCase{"MarginOfOneFrame", join({quiet(40), loud(10), quiet(40, 11)}), {"-ctk", "1"}, GainFrom::None,
                     0, 1},
        TrimEndsCase{"MarginLongerThanTheSilence", join({quiet(20), loud(10), quiet(15, 12)}), {"-ctk", "100"},
                     GainFrom::None, 0, 100},
        TrimEndsCase{"MarginLongerAtOneEndOnly", join({quiet(5), loud(10), quiet(45, 12)}), {"-ctk", "9"},
                     GainFrom::None, 0, 9},
        // 3 ms at 1500 Hz is 4.5 frames: 5 are kept.
        TrimEndsCase{"MarginRoundsHalfUp", join({quiet(30), loud(10), quiet(30, 13)}), {"-ctk", "3"}, GainFrom::None,
                     0, 3, 1500},
        TrimEndsCase{"NegativeMarginIsNone", join({quiet(30), loud(10), quiet(30, 13)}), {"-ctk", "-40"},
                     GainFrom::None, 0, -40},
        TrimEndsCase{"MarginWithGainAndSwap", join({quiet(30), loud(4), quiet(30, 9)}),
                     {"-ndb", "-60", "-sw", "-ctk", "4"},
                     GainFrom::TenthsDb, -60, 4, 1000, true}),
    [](const testing::TestParamInfo<TrimEndsCase>& param) { return std::string(param.param.name); });

TEST(TrimEnds, MarginDoesNothingWithoutCut) {
    const Bytes input = wavAt(1000, join({quiet(20), loud(5), quiet(20)}));
    const ScratchRun files(input);
    const ToolRun run = files.run({"-df", "-ctk", "5", "-bs", "20"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(files.output(), input);
    const ToolRun alone = runTool({files.in, files.path("other.wav"), "-ctk", "5"});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.stderrText, "\nNothing to do. Exiting.");
    EXPECT_FALSE(fileExists(files.path("other.wav")));
}

// 4 s of speech-like audio with 20 s of silence before and after, at
// 44.1 kHz: the loud frames alone come out, or with -ctk a tenth of a
// second around them, at every part size.
TEST(TrimEnds, SpeechBetweenLongSilences) {
    constexpr std::uint32_t rate = 44100;
    std::vector<Frame> frames = quiet(20 * rate, 21);
    std::vector<Frame> speech = loud(4 * rate, 8000.0);
    // Pauses between words, quiet but kept.
    for (std::size_t word = 1; word < 8; ++word) {
        std::fill_n(speech.begin() + static_cast<std::ptrdiff_t>(word * rate / 2), rate / 20, silent);
    }
    frames.insert(frames.end(), speech.begin(), speech.end());
    const std::vector<Frame> tail = quiet(20 * rate, 22);
    frames.insert(frames.end(), tail.begin(), tail.end());

    const ScratchRun files(wavAt(rate, frames));
    for (const int keepMs : {0, 100}) {
        const Bytes wanted = wavAt(rate, expectedOutput(frames, {}, 50, keepMs, rate, false).kept);
        for (const std::string partBytes : {"40000", "65536", "1000000", "2096640", "20000000"}) {
            SCOPED_TRACE("-bs " + partBytes + " -ctk " + std::to_string(keepMs));
            const ToolRun run = files.run({"-ctl", "50", "-ctk", std::to_string(keepMs), "-bs", partBytes});
            ASSERT_EQ(run.exitCode, 0) << run.stderrText;
            const Bytes out = files.output();
            EXPECT_TRUE(out == wanted) << "frames written: " << (out.size() - 44) / 4;
            // Not 35 s but 4 s and at most two tenths more.
            EXPECT_LE(out.size() - 44, 4U * (4 * rate + 2 * rate / 10 + 1));
        }
    }
}

// A keyboard that, at one poll, has a key waiting or has a stop signal
// raised (seen by the poll after it).
class StopAtPoll final : public Keyboard {
public:
    StopAtPoll(int poll, bool bySignal) : poll_(poll), bySignal_(bySignal) {}
    bool keyWaiting() override {
        if (++polls != poll_) return false;
        if (bySignal_) std::raise(SIGTERM);
        return !bySignal_;
    }
    void readKey() override { ++keysRead; }
    int polls = 0;
    int keysRead = 0;

private:
    int poll_;
    bool bySignal_;
};

// ---- Other sample formats ----

// An integer PCM layout and what the test reckons of its samples.
struct PcmLayout {
    unsigned bits;
    unsigned channels;
    unsigned blockAlign() const { return bits / 8 * channels; }
    // Levels are compared in 16-bit units: a 24-bit sample counts 1/256.
    bool loud(std::int64_t value, std::int32_t cutLevel) const {
        return static_cast<double>(value < 0 ? -value : value) * std::ldexp(1.0, 16 - static_cast<int>(bits)) >
               cutLevel;
    }
    std::int64_t gained(std::int64_t value, float gain) const {
        const double highest = std::ldexp(1.0, static_cast<int>(bits) - 1);
        return static_cast<std::int64_t>(
            std::clamp(std::trunc(static_cast<double>(value) * static_cast<double>(gain)), -highest, highest - 1));
    }
};

// Quiet ends within 40 of 16-bit units, a loud middle with a quiet gap
// longer than the parts, every channel different.
std::vector<std::int64_t> pcmRecording(const PcmLayout& layout, std::size_t lead, std::size_t loudFrames,
                                       std::size_t tail) {
    const double unit = std::ldexp(1.0, static_cast<int>(layout.bits) - 16);
    std::vector<std::int64_t> values;
    const std::size_t frames = lead + loudFrames + tail;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const bool inLoud = frame >= lead && frame < lead + loudFrames;
        const bool gap = inLoud && frame >= lead + loudFrames / 3 && frame < lead + loudFrames / 3 + 20;
        for (unsigned c = 0; c < layout.channels; ++c) {
            const double sixteen = inLoud && !gap ? 12000.0 * std::sin(static_cast<double>(frame) / (5.0 + c))
                                                  : static_cast<double>(static_cast<int>((frame * 17 + c * 5) % 81) - 40);
            values.push_back(static_cast<std::int64_t>(std::trunc(sixteen * unit)));
        }
    }
    return values;
}

// The audio bytes of a WAV file: the body of its data chunk.
Bytes dataOf(const Bytes& file) {
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le32At(file, at + 4);
        if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                       "data")) {
            const std::size_t end = std::min(file.size(), at + 8 + size);
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

struct FormatTrimCase {
    const char* name;
    PcmLayout layout;
    std::vector<std::string> options;  // beside -ctl 50 and -bs
    std::optional<float> gain;         // what the options make the samples
    int keepMs = 0;
};

void PrintTo(const FormatTrimCase& c, std::ostream* os) { *os << c.name; }

class TrimFormats : public testing::TestWithParam<FormatTrimCase> {};

TEST_P(TrimFormats, SameFramesAtEveryPartSize) {
    const FormatTrimCase& c = GetParam();
    const PcmLayout& layout = c.layout;
    constexpr std::uint32_t rate = 1000;
    const std::vector<std::int64_t> values = pcmRecording(layout, 70, 60, 55);
    const std::size_t frames = values.size() / layout.channels;

    // The kept frames, from the samples after the gain.
    std::vector<std::int64_t> stored;
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        bool loud = false;
        for (unsigned ch = 0; ch < layout.channels; ++ch) {
            const std::int64_t value = values[frame * layout.channels + ch];
            const std::int64_t out = c.gain ? layout.gained(value, *c.gain) : value;
            stored.push_back(out);
            loud = loud || layout.loud(out, 50);
        }
        if (!loud) continue;
        if (!first) first = frame;
        last = frame;
    }
    ASSERT_TRUE(first);
    const auto margin = static_cast<std::size_t>(c.keepMs);  // 1 ms is one frame
    const std::size_t begin = *first > margin ? *first - margin : 0;
    const std::size_t end = std::min(frames, last + 1 + std::max<std::size_t>(margin, 1));
    const Bytes wanted = intSamples(std::vector<std::int64_t>(stored.begin() + static_cast<std::ptrdiff_t>(begin * layout.channels),
                                                              stored.begin() + static_cast<std::ptrdiff_t>(end * layout.channels)),
                                    layout.bits);

    FmtBody fmt;
    fmt.channels = static_cast<std::uint16_t>(layout.channels);
    fmt.rate = rate;
    fmt.bits = static_cast<std::uint16_t>(layout.bits);
    const ScratchRun files(formatWav(fmt, intSamples(values, layout.bits)));
    std::optional<Bytes> firstOutput;
    // 2, 7, 16 and 33 frames a part, and the whole file in one.
    for (const std::size_t partFrames : {std::size_t{2}, std::size_t{7}, std::size_t{16}, std::size_t{33}, frames}) {
        const std::string partBytes = std::to_string(partFrames * layout.blockAlign());
        SCOPED_TRACE("-bs " + partBytes);
        std::vector<std::string> options{"-ctl", "50", "-bs", partBytes};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run = files.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const Bytes out = files.output();
        const Bytes audio = dataOf(out);
        EXPECT_EQ(audio.size(), wanted.size());
        EXPECT_TRUE(audio == wanted) << "frames written: " << audio.size() / layout.blockAlign() << ", wanted "
                                     << end - begin;
        if (!firstOutput) firstOutput = out;
        EXPECT_TRUE(out == *firstOutput);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trim, TrimFormats,
    testing::Values(FormatTrimCase{"Pcm24Stereo", {24, 2}, {}, std::nullopt},
                    FormatTrimCase{"Pcm24StereoGainMakesQuietLoud", {24, 2}, {"-ndb", "60"},
                                   static_cast<float>(std::pow(10.0, 60 / 200.0))},
                    FormatTrimCase{"Pcm24StereoMargin", {24, 2}, {"-ctk", "9"}, std::nullopt, 9},
                    FormatTrimCase{"Pcm16Mono", {16, 1}, {}, std::nullopt},
                    FormatTrimCase{"Pcm16MonoMarginLongerThanTheSilence", {16, 1}, {"-ctk", "80"}, std::nullopt, 80},
                    FormatTrimCase{"Pcm24Mono", {24, 1}, {"-ctk", "3"}, std::nullopt, 3}),
    [](const testing::TestParamInfo<FormatTrimCase>& param) { return std::string(param.param.name); });

// A read of the input that fails during the search ends the run as a read
// fault in the analysis does: exit 5, the reason, and no output.
TEST(TrimEnds, ReadFaultDuringTheSearchEndsTheRun) {
    ScratchDir dir;
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    // Parts of 4 frames: 100 silent ones lead, the loud frames are in part
    // 101 and the search reads parts 126 back to 101.
    writeFile(in, wavAt(1000, join({std::vector<Frame>(400, silent), loud(10), std::vector<Frame>(100, silent)})));
    // Bytes of the file read before the fault: in the forward reads at a
    // part's edge and inside a part, and in the backward reads.
    for (const std::uint32_t after : {44U + 5 * 16, 44U + 5 * 16 + 8, 44U + 101 * 16 + 3 * 16}) {
        SCOPED_TRACE(after);
        RunOptions options;
        options.environment = faultShim("in.wav", "read", {{"AFTER", std::to_string(after)}});
        const ToolRun run = runTool({in, out, "-ctl", "50", "-bs", "16"}, options);
        EXPECT_EQ(run.exitCode, 5);
        // Nothing of the pass: the header was read, the search met the fault.
        const std::string failed = "\nCan't read input file (" + in + "): ";
        EXPECT_TRUE(run.stderrText == failed + std::strerror(EIO) + "\n" ||
                    run.stderrText == failed + "unexpected end of file\n")
            << run.stderrText;
        EXPECT_FALSE(fileExists(out));
    }
}

// One run of the sequence in a child process, as a stop signal stays
// recorded for the rest of the process that received it.
struct ChildRun {
    int exitCode = -1;
    std::string messages;
    int polls = 0;
    int keysRead = 0;
};

ChildRun runInChild(const std::vector<const char*>& argv, int poll, bool bySignal) {
    TempStream messages;
    TempStream counts;
    const pid_t child = fork();
    if (child == 0) {
        installStopSignalHandlers();
        StopAtPoll keyboard(poll, bySignal);
        const int exitCode =
            runSequence(static_cast<int>(argv.size()), argv.data(), Reporter(messages.get()), &keyboard);
        std::fprintf(counts.get(), "%d %d", keyboard.polls, keyboard.keysRead);
        std::fflush(counts.get());
        std::fflush(messages.get());
        std::_Exit(exitCode);
    }
    ChildRun run;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return run;
    run.exitCode = WEXITSTATUS(status);
    run.messages = messages.text();
    std::istringstream(counts.text()) >> run.polls >> run.keysRead;
    return run;
}

// After an analysis of seven parts, the search polls once per part too (its
// second poll is the ninth here); a stop there ends the run as a stop in
// the analysis does, and the search adds no message of its own.
TEST(TrimEnds, StopDuringTheSearchActsAsInTheAnalysis) {
    ScratchDir dir;
    // Silence stays quiet whatever the gain: seven parts, the loud ones 3 to 5.
    const std::vector<Frame> silence(8, silent);
    const std::vector<Frame> frames = join({silence, loud(12, 9000.0), silence});
    const Bytes input = wavAt(1000, frames);
    writeFile(dir.path("in.wav"), input);
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    struct Case {
        const char* name;
        bool copy;
        bool bySignal;
        int exitCode;
        int poll = 9;
    };
    // Poll 13 is the search's last: a signal then is seen before the output
    // is opened, too.
    for (const Case& c : {Case{"Key", false, false, 1}, Case{"KeyWithCopy", true, false, 0},
                          Case{"Signal", false, true, 128 + SIGTERM}, Case{"SignalWithCopy", true, true, 128 + SIGTERM},
                          Case{"SignalAtTheLastPoll", true, true, 128 + SIGTERM, 13}}) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        std::vector<const char*> argv{"tambrelo", in.c_str(), out.c_str(), "-nr", "-ctl", "50", "-bs", "16"};
        if (c.copy) argv.push_back("-df");
        const ChildRun run = runInChild(argv, c.poll, c.bySignal);
        const std::string& text = run.messages;
        EXPECT_EQ(run.exitCode, c.exitCode) << text;
        EXPECT_EQ(run.keysRead, c.bySignal ? 0 : 1);
        // The analysis ran to its end and printed its last line.
        EXPECT_NE(text.find("part  7/7"), std::string::npos) << text;
        EXPECT_EQ(text.find("Terminated"), std::string::npos) << text;
        if (c.bySignal) {
            EXPECT_EQ(run.polls, c.poll);
            EXPECT_FALSE(fileExists(out));
        } else if (c.copy) {
            EXPECT_EQ(readFile(out), input);
        } else {
            EXPECT_TRUE(text.ends_with("\nNothing to do. Exiting.")) << text;
            EXPECT_FALSE(fileExists(out));
        }
    }
}

// ---- Small files at one part size, frames written out by hand ----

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
    const ScratchRun files(canonicalWav(c.input));
    const ToolRun run = files.run(c.options);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Bytes out = files.output();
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
    const Bytes input = canonicalWav(std::vector<Frame>{silent, {500, 500}, silent, silent});
    const ScratchRun files(input);
    const RunOptions options = keyAfterTheStart(files.dir.dir(), "q");
    const ToolRun run = files.run({"-ctl", "50", "-bs", "8"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_EQ(run.stderrText, std::string(readWaitNote) + "\nNothing to do. Exiting.");
    EXPECT_TRUE(run.terminalRestored);
    EXPECT_FALSE(fileExists(files.out));

    const ToolRun copy = files.run({"-ctl", "50", "-sw", "-df", "-bs", "8"}, options);
    EXPECT_EQ(copy.exitCode, 0) << copy.stderrText;
    EXPECT_EQ(copy.stderrText,
              std::string(readWaitNote) +
              "\rRead    ... part  1/2 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  2/2 (    0/0 kbytes) \rProcess \rWrite   ...\n");
    EXPECT_EQ(files.output(), input);
}

TEST(TrimStop, MultiPartRunShowsOnlyTheStatusLine) {
    const ScratchRun files(canonicalWav(std::vector<Frame>{silent, silent, silent, silent, silent, silent}));
    const ToolRun run = files.run({"-ctl", "50", "-bs", "8"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    // An all-quiet file keeps its first frame, and says why.
    EXPECT_EQ(run.stderrText,
              "\rRead    ... part  1/3 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  2/3 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  3/3 (    0/0 kbytes) \rProcess \rWrite   ..."
              "\nAll of the audio lies within the cut level (50): only its first frame is kept.\n");
    EXPECT_EQ(le32At(files.output(), 40), 4U);
}

}  // namespace
}  // namespace tambrelo::test
