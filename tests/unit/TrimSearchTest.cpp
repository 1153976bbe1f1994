// The end search over a file of parts, against the loud frames the test
// finds in the samples itself, and the frames a margin keeps.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "level/kernels/Stereo16Kernels.h"
#include "level/TrimSearch.h"
#include "support/ScriptedKeyboard.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::ScriptedKeyboard;
using test::Frame;
using test::frameBytes;

constexpr Frame silent{0, 0};
constexpr Frame hiss{30, -40};
constexpr Frame tone{2000, -1500};
constexpr std::int32_t cutLevel = 50;

// Bytes before the audio, as a header would put them.
constexpr std::int64_t audioStart = 44;

// The test's own float step: the exact product truncated toward zero and clamped.
std::int32_t afterGain(std::int32_t sample, float gain) {
    const double product = static_cast<double>(sample) * static_cast<double>(gain);
    if (product >= 32767.0) return 32767;
    if (product <= -32768.0) return -32768;
    return static_cast<std::int32_t>(product);
}

bool loudAfterGain(const Frame& frame, std::optional<float> gain, std::int32_t level) {
    const auto judge = [&](std::int32_t sample) {
        const std::int32_t value = gain ? afterGain(sample, *gain) : sample;
        return value > level || value < -level;
    };
    return judge(frame.left) || judge(frame.right);
}

// The loud ends from the samples, frame by frame.
std::optional<LoudEnds> expectedEnds(const std::vector<Frame>& frames, std::optional<float> gain) {
    std::optional<LoudEnds> ends;
    for (std::uint64_t i = 0; i < frames.size(); ++i) {
        if (!loudAfterGain(frames[i], gain, cutLevel)) continue;
        if (!ends) ends = LoudEnds{i, i};
        ends->lastLoudFrame = i;
    }
    return ends;
}

// 16-bit stereo through the tool's kernels, the gain applied as the pass
// stores the part; each stored span is counted, so a test sees which parts
// were read.
struct Stereo16Judge {
    std::optional<float> gain;
    std::vector<std::size_t> storedSizes;
    LoudFrameJudge judge() {
        LoudFrameJudge result;
        result.frameBytes = 4;
        result.store = [this](std::span<std::uint8_t> frames) {
            storedSizes.push_back(frames.size());
            if (gain) floatGainFrames(frames, *gain, false, fastestKernelPath());
        };
        result.earliestLoud = [](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
            return earliestLoudFrame(frames, cutLevel, fastestKernelPath());
        };
        result.latestLoud = [](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
            return latestLoudFrame(frames, cutLevel, fastestKernelPath());
        };
        return result;
    }
};

// The audio behind audioStart bytes of header in a temporary file.
class AudioFile {
public:
    explicit AudioFile(const Bytes& audio) {
        const Bytes header(static_cast<std::size_t>(audioStart), 0xAB);
        std::fwrite(header.data(), 1, header.size(), file_.get());
        std::fwrite(audio.data(), 1, audio.size(), file_.get());
        std::fflush(file_.get());
    }
    std::FILE* get() const { return file_.get(); }

private:
    test::TempStream file_;
};

struct SearchRun {
    TrimSearchResult result;
    std::vector<std::size_t> storedSizes;
    int keyTests = 0;
};

SearchRun search(const std::vector<Frame>& frames, std::uint32_t partFrames, std::optional<float> gain = {},
                 int keyAfter = -1, std::uint64_t claimedBytes = 0) {
    const Bytes audio = frameBytes(frames);
    AudioFile file(audio);
    std::vector<std::uint8_t> buffer(partFrames * 4);
    Stereo16Judge judge{gain, {}};
    ScriptedKeyboard keyboard(keyAfter);
    const TrimSearchArea area{audioStart, claimedBytes != 0 ? claimedBytes : audio.size(), partFrames * 4};
    SearchRun run;
    run.result = findLoudEnds(file.get(), area, buffer, judge.judge(), keyboard);
    run.storedSizes = judge.storedSizes;
    run.keyTests = keyboard.tests;
    return run;
}

struct EndsCase {
    const char* name;
    std::vector<Frame> frames;
    std::optional<float> gain;
};

void PrintTo(const EndsCase& c, std::ostream* os) { *os << c.name; }

std::vector<Frame> quietAround(std::size_t before, const std::vector<Frame>& middle, std::size_t after) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < before; ++i) frames.push_back(i % 3 == 0 ? hiss : silent);
    frames.insert(frames.end(), middle.begin(), middle.end());
    for (std::size_t i = 0; i < after; ++i) frames.push_back(i % 2 == 0 ? silent : hiss);
    return frames;
}

class LoudEndsSearch : public testing::TestWithParam<EndsCase> {};

// Every part size finds the ends the samples hold, and reads only the parts
// from the start to the first loud frame and from the end back to the last.
TEST_P(LoudEndsSearch, FindsTheEndsAtEveryPartSize) {
    const EndsCase& c = GetParam();
    const std::optional<LoudEnds> expected = expectedEnds(c.frames, c.gain);
    const auto frameCount = static_cast<std::uint32_t>(c.frames.size());
    for (const std::uint32_t partFrames : {1U, 2U, 3U, 5U, 7U, 16U, frameCount, frameCount + 9}) {
        SCOPED_TRACE(testing::Message() << partFrames << " frames a part");
        const SearchRun run = search(c.frames, partFrames, c.gain);
        EXPECT_EQ(run.result.stop, StopReason::None);
        EXPECT_FALSE(run.result.readFault);
        EXPECT_EQ(run.result.loud, expected);
        const std::uint32_t partCount = (frameCount + partFrames - 1) / partFrames;
        std::size_t partsRead = partCount;
        if (expected) {
            const auto firstPart = static_cast<std::uint32_t>(expected->firstLoudFrame / partFrames);
            const auto lastPart = static_cast<std::uint32_t>(expected->lastLoudFrame / partFrames);
            // The last part is kept from the forward read when the first
            // loud frame lies in it.
            partsRead = firstPart + 1 + (firstPart + 1 == partCount ? 0 : partCount - lastPart);
        }
        EXPECT_EQ(run.storedSizes.size(), partsRead);
        EXPECT_EQ(run.keyTests, static_cast<int>(partsRead));
    }
}

std::vector<Frame> longQuietMiddle() {
    std::vector<Frame> middle{tone};
    for (int i = 0; i < 40; ++i) middle.push_back(i % 4 == 0 ? hiss : silent);
    middle.push_back({-51, 0});
    return middle;
}

INSTANTIATE_TEST_SUITE_P(
    TrimSearch, LoudEndsSearch,
    testing::Values(EndsCase{"LongSilenceAtBothEnds", quietAround(37, {tone, hiss, tone}, 41), {}},
                    EndsCase{"QuietMiddleLongerThanParts", quietAround(11, longQuietMiddle(), 13), {}},
                    EndsCase{"OneLoudFrameAlone", quietAround(19, {{0, 51}}, 22), {}},
                    EndsCase{"LoudFirstAndLastFrame", {tone, silent, silent, hiss, silent, {51, 51}}, {}},
                    EndsCase{"AllQuiet", quietAround(20, {{50, -50}}, 20), {}},
                    // 30 x 2.0 = 60 and 40 x 2.0 = 80: the hiss is loud once the
                    // gain is applied.
                    EndsCase{"GainMakesQuietLoud", quietAround(9, {silent, silent}, 12), 2.0F},
                    // 2000 x 0.001 = 2: nothing stays loud.
                    EndsCase{"GainMakesLoudQuiet", quietAround(9, {tone, tone}, 12), 0.001F},
                    EndsCase{"GainKeepsOnlyTheLoudest", quietAround(8, {{60, 0}, {1000, 0}, {60, 0}}, 8), 0.1F}),
    [](const testing::TestParamInfo<EndsCase>& param) { return std::string(param.param.name); });

// Loud audio that begins in the last frame of a part and ends in the first
// frame of one: both ends sit on part boundaries.
TEST(TrimSearch, EndsOnPartBoundaries) {
    std::vector<Frame> frames(40, silent);
    frames[9] = tone;   // last frame of the second part of 5 frames
    frames[30] = tone;  // first frame of the seventh
    const SearchRun run = search(frames, 5);
    EXPECT_EQ(run.result.loud, (LoudEnds{9, 30}));
    // Parts 1 and 2 forward, parts 8 back to 7.
    EXPECT_EQ(run.storedSizes, (std::vector<std::size_t>{20, 20, 20, 20}));
}

TEST(TrimSearch, KeyStopsBeforeTheNextRead) {
    const std::vector<Frame> frames = quietAround(30, {tone}, 30);
    // Seven parts of 5 frames are read forward to frame 30: the key comes
    // before the first read, amid the forward reads and amid the backward ones.
    for (const int keyAfter : {0, 3, 8}) {
        SCOPED_TRACE(keyAfter);
        const SearchRun run = search(frames, 5, {}, keyAfter);
        EXPECT_EQ(run.result.stop, StopReason::Key);
        EXPECT_FALSE(run.result.loud);
        EXPECT_EQ(run.storedSizes.size(), static_cast<std::size_t>(keyAfter));
    }
}

TEST(TrimSearch, InputShorterThanClaimedIsAReadFault) {
    const std::vector<Frame> frames = quietAround(30, {tone}, 30);
    const SearchRun run = search(frames, 8, {}, -1, 4 * (frames.size() + 10));
    EXPECT_FALSE(run.result.loud);
    EXPECT_EQ(run.result.readFault.step, IoStep::EarlyEnd);
}

// Another frame layout: 3-byte mono frames, loud beyond cutLevel, found by
// the test's own finders; parts of 4 frames, the last one with 2 odd bytes.
TEST(TrimSearch, KnowsOnlyTheFrameSize) {
    const auto sample24 = [](const std::uint8_t* bytes) {
        const auto raw = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16));
        return static_cast<std::int32_t>(raw << 8) >> 8;
    };
    const auto loud = [&](std::span<const std::uint8_t> frames, std::size_t i) {
        const std::int32_t value = sample24(frames.data() + 3 * i);
        return value > 70000 || value < -70000;
    };
    LoudFrameJudge judge;
    judge.frameBytes = 3;
    judge.earliestLoud = [&](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < frames.size() / 3; ++i) {
            if (loud(frames, i)) return 3 * i;
        }
        return std::nullopt;
    };
    judge.latestLoud = [&](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
        for (std::size_t i = frames.size() / 3; i-- > 0;) {
            if (loud(frames, i)) return 3 * i;
        }
        return std::nullopt;
    };
    Bytes audio;
    const std::vector<std::int32_t> samples{5, -70000, 70000, 1, 2, -70001, 3, 70001, 4, 9, 0, 70000, 8};
    for (const std::int32_t value : samples) {
        const auto raw = static_cast<std::uint32_t>(value);
        audio.insert(audio.end(), {static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8),
                                   static_cast<std::uint8_t>(raw >> 16)});
    }
    audio.push_back(0x7F);
    audio.push_back(0x7F);
    AudioFile file(audio);
    std::vector<std::uint8_t> buffer(12);
    ScriptedKeyboard keyboard;
    const TrimSearchResult result = findLoudEnds(file.get(), {audioStart, audio.size(), 12}, buffer, judge, keyboard);
    EXPECT_EQ(result.loud, (LoudEnds{5, 7}));
}

// ---- The margin and the frames kept ----

TEST(TrimMargin, RoundsMillisecondsToFrames) {
    struct Case {
        std::int32_t keepMs;
        std::uint32_t rate;
        std::uint64_t frames;
    };
    for (const Case& c : {Case{0, 44100, 0}, Case{-1, 44100, 0},
                          Case{std::numeric_limits<std::int32_t>::min(), 48000, 0},
                          Case{1, 44100, 44},  // 44.1
                          Case{10, 44100, 441}, Case{250, 48000, 12000},
                          Case{1, 22050, 22},   // 22.05
                          Case{1, 500, 1},      // 0.5 rounds up
                          Case{3, 500, 2},      // 1.5
                          Case{1, 499, 0},      // 0.499
                          Case{7, 0, 0},
                          // 2147483647 x 4294967295 / 1000 = 9223372030412324.865
                          Case{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                               9223372030412325ULL}}) {
        SCOPED_TRACE(testing::Message() << c.keepMs << " ms at " << c.rate);
        EXPECT_EQ(marginFrames(c.keepMs, c.rate), c.frames);
    }
}

TEST(TrimMargin, KeepsTheMarginNeverMoreThanThere) {
    struct Case {
        const char* name;
        std::optional<LoudEnds> loud;
        std::uint64_t frameCount;
        std::uint64_t margin;
        FrameRange kept;
    };
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    for (const Case& c : {
             Case{"NoMarginKeepsOneQuietFrameBehind", LoudEnds{3, 6}, 10, 0, {3, 8}},
             Case{"NoMarginLastFrameLoud", LoudEnds{3, 9}, 10, 0, {3, 10}},
             Case{"MarginOneSameBehind", LoudEnds{3, 6}, 10, 1, {2, 8}},
             Case{"MarginTwo", LoudEnds{3, 6}, 10, 2, {1, 9}},
             Case{"MarginLongerThanSilence", LoudEnds{3, 6}, 10, 5, {0, 10}},
             Case{"HugeMargin", LoudEnds{3, 6}, 10, huge, {0, 10}},
             Case{"OneLoudFrame", LoudEnds{0, 0}, 1, 3, {0, 1}},
             Case{"AllQuiet", std::nullopt, 10, 0, {0, 1}},
             Case{"AllQuietWithMargin", std::nullopt, 10, 4, {0, 1}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(framesToKeep(c.loud, c.frameCount, c.margin), c.kept);
    }
}

// ---- A file of one part keeps what the backward frame walk keeps ----

// The walk of one part that is first and last, frame by frame: the start
// moves to each loud frame met, the end to each quiet frame met until the
// first loud one.
FrameRange oneFrameWalk(const std::vector<Frame>& frames, std::optional<float> gain) {
    FrameRange region{0, frames.size()};
    bool endActive = true;
    for (std::uint64_t i = frames.size(); i-- > 0;) {
        const bool loud = loudAfterGain(frames[i], gain, cutLevel);
        if (loud) region.begin = i;
        if (endActive) {
            if (loud) {
                endActive = false;
            } else {
                region.end = i + 1;
            }
        }
    }
    return region;
}

TEST(TrimSearch, OnePartKeepsWhatTheFrameWalkKeeps) {
    std::uint32_t state = 7;
    const auto next = [&] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Frame> frames(1 + next() % 24);
        for (Frame& frame : frames) {
            const std::uint32_t kind = next() % 6;
            frame = kind == 0 ? tone : kind == 1 ? hiss : kind == 2 ? Frame{-51, 50} : silent;
        }
        const std::optional<float> gain = round % 3 == 0 ? std::optional<float>(1.5F) : std::nullopt;
        SCOPED_TRACE(round);
        const SearchRun run = search(frames, static_cast<std::uint32_t>(frames.size()), gain);
        EXPECT_EQ(framesToKeep(run.result.loud, frames.size(), 0), oneFrameWalk(frames, gain));
    }
}

}  // namespace
}  // namespace tambrelo
