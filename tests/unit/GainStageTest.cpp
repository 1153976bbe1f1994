/*
 * Pins down the level measurement and gain arithmetic for 16-bit stereo audio, from single samples
 * up to a whole prepareGain run. The kernel tests build small strings of frame bytes and run them
 * through the portable and AVX2 paths as far as the processor has them. The tables in between
 * treat a gain as a pair, a float and its counterpart in units of 1/4096, and check both halves.
 * The last group calls prepareGain on temporary streams with a scripted keyboard, then compares
 * the gains, the changed settings, the read position, the keys used and the message text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "level/AnalysisPass.h"
#include "level/ProcessingPass.h"
#include "level/kernels/Level16Kernels.h"
#include "level/kernels/Stereo16Kernels.h"
#include "support/ScriptedKeyboard.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::ScriptedKeyboard;
using test::Frame;
using test::frameBytes;

// The fixed gain found after the analysis stopped early, by the sign limit or by a key; the float
// gain beside it is then 0.0F.
constexpr std::uint32_t noGain = 0;
constexpr float infiniteGain = std::numeric_limits<float>::infinity();
// The value a fixed gain sticks at once the float gain times 4096 no longer fits in 32 bits.
constexpr std::uint32_t widestFixedGain = std::numeric_limits<std::uint32_t>::max();

// One sample through a gain kernel as the processing pass runs it, on every
// kernel path this processor has; the paths must agree.
template <typename Kernel>
std::int32_t gainedSample(std::int32_t sample, Kernel kernel) {
    std::int32_t result = 0;
    // The first path that runs has nothing to be compared with. Without this flag its sample would
    // be held against the initial 0 and fail for nearly every input.
    bool first = true;
    for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
        if (!kernelPathRuns(path)) continue;
        // The kernel changes the bytes in place, so each path needs a frame of its own; a shared
        // one would have the gain applied twice. The cast keeps a sample unchanged only within
        // -32768..32767.
        Bytes frame = frameBytes({{static_cast<std::int16_t>(sample), 0}});
        kernel(frame, path);
        const std::int32_t gained = test::framesOf(frame).at(0).left;
        EXPECT_TRUE(first || gained == result) << "the kernel paths disagree";
        result = gained;
        first = false;
    }
    return result;
}

std::int32_t applyFixedGain(std::int32_t sample, std::uint32_t gain) {
    return gainedSample(sample, [gain](Bytes& frame, KernelPath path) { fixedGainFrames(frame, gain, false, path); });
}

std::int32_t applyFloatGain(std::int32_t sample, float gain) {
    return gainedSample(sample, [gain](Bytes& frame, KernelPath path) { floatGainFrames(frame, gain, false, path); });
}

// The plus sign in the format forces a sign even on zero, and a tiny negative value keeps its
// minus: -0.00053 prints as "-0.0", while 0 prints as "+0.0".
std::string formatted(float decibels) {
    char text[32];
    std::snprintf(text, sizeof text, "%+1.1f", static_cast<double>(decibels));
    return text;
}

// ---- Histogram and scan of one part ----

struct PartCase {
    const char* name;
    std::vector<Frame> frames;
    // How many samples may lie above the reference. Counting down from the peak, the reference is
    // one more than the first level where the accumulated count exceeds this number, and it stops
    // at 32768.
    std::uint32_t maxClips;
    PartLevels expected;  // partPeak, partReference
};

// A new meter for each call, so no case can depend on counts left from the one before.
PartLevels levelsOf(const std::vector<Frame>& frames, std::uint32_t maxClips) {
    Level16Meter meter;
    return meter.measure(frameBytes(frames), maxClips);
}

TEST(ScanLevels, KnownPartsGiveTheirPeakAndReference) {
    // Zero samples do not count. FiveClipsOnlyThreeSamples has just three others (25000, 12 and
    // 7), which never exceed the 5 allowed, so the reference falls to its lowest value, 1. A
    // silent part also gets reference 1, but reports 32768 as its peak rather than 0.
    const std::vector<PartCase> cases = {
        {"LoudestMinus16384", {{-16384, 100}, {5, -7}, {16000, 0}}, 0, {16384, 16385}},
        {"SingleMinus32768", {{0, 0}, {-32768, 0}, {12, -3}}, 0, {32768, 32768}},
        {"Loudest32767", {{32767, -1}, {-200, 300}}, 0, {32767, 32768}},
        {"RightChannelCountsAlike", {{0, -20000}, {3, 4}}, 0, {20000, 20001}},
        // accumulated is 2 at 30000 (not above 2) and 3 at 20000.
        {"TwoClipsAllowed", {{30000, -30000}, {20000, 10000}, {-10000, 5}, {-9999, 0}}, 2, {30000, 20001}},
        {"FiveClipsOnlyThreeSamples", {{-25000, 0}, {12, 0}, {0, 7}, {0, 0}}, 5, {25000, 1}},
        {"OneClipAllowedAtThePeak", {{30000, 100}, {-99, 0}}, 1, {30000, 101}},
        {"MoreMinus32768ThanClips", {{-32768, -32768}, {100, 0}}, 1, {32768, 32768}},
        {"Silent", {{0, 0}, {0, 0}, {0, 0}}, 0, {32768, 1}},
        {"SilentWithClipsAllowed", {{0, 0}}, 5, {32768, 1}},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PartLevels got = levelsOf(c.frames, c.maxClips);
        EXPECT_EQ(got.partPeak, c.expected.partPeak);
        EXPECT_EQ(got.partReference, c.expected.partReference);
    }
}

TEST(CountLevels, CountsBothChannelsByAbsoluteValue) {
    for (const KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
        if (!kernelPathRuns(path)) continue;
        // At least 32769 counters are needed, since index 32768 is read below; on the heap they
        // take no room from the stack.
        auto histogram = std::make_unique<LevelHistogram>();
        histogram->fill(0);
        Bytes bytes = frameBytes({{-32768, 32767}, {-5, 5}, {0, -32768}});
        bytes.push_back(0x7F);  // half a sample is no sample
        countLevelsFrom(bytes, 1, *histogram, path);
        // The absolute value of -32768 does not fit a signed 16-bit sample, so it must be counted
        // in a wider type. It has a slot of its own, apart from 32767, and occurs here once in
        // each channel.
        EXPECT_EQ((*histogram)[32768], 2U);
        EXPECT_EQ((*histogram)[32767], 1U);
        EXPECT_EQ((*histogram)[5], 2U);
        // Level 0 is below every floor.
        EXPECT_EQ((*histogram)[0], 0U);
        // Six samples go in and the single 0 is left out, which leaves 5. The total also catches a
        // count that landed on a level not looked at above.
        std::uint64_t total = 0;
        for (const std::uint32_t count : *histogram) total += count;
        EXPECT_EQ(total, 5U);
    }
}

// ---- Decibels ----

TEST(LevelToDecibels, GivesFullScaleRelativeFigures) {
    struct Point {
        std::uint32_t level;
        double decibels;
        const char* printed;
    };
    // Level 0 gives 0.0 instead of the minus infinity of its logarithm. Levels above full scale
    // are accepted too: 32768 x 32768 is 2 to the power of 30, and its +90.309 dB mirrors the
    // -90.309 dB of level 1.
    const std::vector<Point> points = {
        {0, 0.0, "+0.0"},          {32768, 0.0, "+0.0"},           {16384, -6.0206, "-6.0"},
        {1, -90.309, "-90.3"},     {32768U * 32768U, 90.309, "+90.3"}, {32766, -0.00053, "-0.0"},
        {8193, -12.0401, "-12.0"},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.level);
        // 20 log10(level / 32768) in double, rounded once to float; 0 for 0.
        const float expected =
            p.level == 0 ? 0.0F : static_cast<float>(20.0 * std::log10(static_cast<double>(p.level) / 32768.0));
        EXPECT_NEAR(expected, p.decibels, 5e-5);  // the table's figures are that formula's
        const float got = levelToDecibels(p.level);
        // Compared without tolerance: a logarithm taken in float, or an extra rounding on the way,
        // can differ in the last bit and fail here.
        EXPECT_EQ(got, expected);
        EXPECT_EQ(formatted(got), p.printed);
    }
    EXPECT_EQ(levelToDecibels(32768), 0.0F);
}

// ---- Gains ----

TEST(GainFromTenthsDb, GivesTheFloatAndItsFixedPointImage) {
    struct GainCase {
        std::int32_t tenthsDb;
        float floatGain;
        std::uint32_t fixedGain;
    };
    // The float is 10^(tenths/200), and the fixed gain is that float times 4096, cut off and not
    // rounded. For 65 this is 2.11348915 x 4096 = 8656.85, which gives 8656.
    const std::vector<GainCase> cases = {
        {65, 2.1134891510009766F, 8656},
        {200, 10.0F, 40960},
        {60, 1.9952622652053833F, 8172},
        {1, 1.0115795135498047F, 4143},
        {1204, 1047128.5625F, 4289038592U},  // the largest that still fits 32 bits
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.tenthsDb);
        const GainSet gains = gainFromTenthsDb(c.tenthsDb);
        EXPECT_EQ(gains.floatGain, c.floatGain);
        EXPECT_EQ(gains.fixedGain, c.fixedGain);
    }
}

TEST(GainFromTenthsDb, FixedGainSaturatesWhenItNoLongerFits) {
    // 1059253.75 x 4096 is 4,338,703,360: its low 32 bits would be a gain of 10.
    const GainSet justAbove = gainFromTenthsDb(1205);
    EXPECT_EQ(justAbove.floatGain, 1059253.75F);
    EXPECT_EQ(justAbove.fixedGain, widestFixedGain);
    // Past the float range the power becomes an infinite gain.
    for (const std::int32_t tenthsDb : {7707, 2147483647}) {
        SCOPED_TRACE(tenthsDb);
        const GainSet huge = gainFromTenthsDb(tenthsDb);
        EXPECT_EQ(huge.floatGain, infiniteGain);
        EXPECT_EQ(huge.fixedGain, widestFixedGain);
    }
    // The last step that still fits a float, whose largest value is about 3.403e38. One tenth
    // more, the 7707 tested above, is about 3.43e38 and becomes infinite.
    EXPECT_EQ(gainFromTenthsDb(7706).floatGain, 3.3884416153835313e+38F);
}

TEST(GainFromTenthsDb, NegativeTenthsAttenuate) {
    const GainSet minus3 = gainFromTenthsDb(-30);
    EXPECT_EQ(minus3.floatGain, 0.7079457640647888F);
    // 0.70794576 x 4096 is 2899.7 and 0.1 x 4096 is 409.6; both lose their fraction, so an
    // attenuation comes out slightly stronger in fixed point than in float.
    EXPECT_EQ(minus3.fixedGain, 2899U);
    const GainSet minus20 = gainFromTenthsDb(-200);
    EXPECT_EQ(minus20.floatGain, 0.1F);
    EXPECT_EQ(minus20.fixedGain, 409U);
    // So far down that the float is 0: silence, not a wrap-around.
    const GainSet lowest = gainFromTenthsDb(std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(lowest.floatGain, 0.0F);
    EXPECT_EQ(lowest.fixedGain, 0U);
}

TEST(GainFromReference, LiftsTheReferenceToFullScale) {
    struct ReferenceCase {
        std::uint32_t referenceLevel;
        float floatGain;
        std::uint32_t fixedGain;
    };
    // The two halves aim at different targets, 32768 for the float and 32678 for the fixed gain. A
    // reference already at full scale therefore keeps a float gain of exactly 1.0 but gets 4084 in
    // fixed point, a little less than the 4096 that leaves samples unchanged.
    const std::vector<ReferenceCase> cases = {
        {16385, 1.9998779296875F, 8169},
        {1, 32768.0F, 133849088},
        {20001, 1.6383180618286133F, 6692},
        {29999, 1.0923030376434326F, 4461},
        {32768, 1.0F, 4084},  // Integer mode aims at 32678
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.referenceLevel);
        // 32768 / reference in double, rounded once to float; 32678 x 4096
        // divided by the reference, truncated.
        const auto exactFloat = static_cast<float>(32768.0 / static_cast<double>(c.referenceLevel));
        EXPECT_EQ(exactFloat, c.floatGain);  // the table holds those figures
        // 32678 x 4096 is 133,849,088, so the unsigned product does not wrap. The reference is the
        // divisor and must not be 0; the lowest one in the table is 1, where the quotient is the
        // product itself.
        EXPECT_EQ(32678U * 4096U / c.referenceLevel, c.fixedGain);
        const GainSet gains = gainFromReference(c.referenceLevel);
        EXPECT_EQ(gains.floatGain, exactFloat);
        EXPECT_EQ(gains.fixedGain, c.fixedGain);
    }
}

// The cap of -nmg, which a loudness gain calls too: the gains of -ndb with
// the cap wherever the chosen gain lifts more in its own arithmetic.
TEST(MaxGainCap, GivesTheFixedGainWhereTheChosenOneLiftsMore) {
    const GainSet plus20 = gainFromTenthsDb(200);  // 10.0 and 40960
    const GainSet unity = gainFromTenthsDb(0);     // 1.0 and 4096
    struct CapCase {
        const char* name;
        GainSet chosen;
        NormalizeMode mode;
        // In tenths of a decibel, like the argument of gainFromTenthsDb; an empty value means
        // there is no cap.
        std::optional<std::int32_t> cap;
        // Empty when the chosen gain stays as it is, otherwise the pair that replaces it.
        std::optional<GainSet> expected;
    };
    // Reference 4 gives 8192.0 and 33462272, far above the 10.0 and 40960 of a 20 dB cap, while
    // reference 16385 gives just under 2.0 and passes. The comparison is strict, so a gain equal
    // to the cap is left alone. A cap of -5 acts as 0 dB and brings the gain down to 1.0, never
    // below it.
    const std::vector<CapCase> cases = {
        {"no cap", gainFromReference(1), NormalizeMode::Float, std::nullopt, std::nullopt},
        {"float above", gainFromReference(4), NormalizeMode::Float, 200, plus20},
        {"integer above", gainFromReference(4), NormalizeMode::Integer, 200, plus20},
        {"float within", gainFromReference(16385), NormalizeMode::Float, 200, std::nullopt},
        {"exactly the cap", plus20, NormalizeMode::Float, 200, std::nullopt},
        // The fixed gain alone decides Integer mode: 40961 passes 40960.
        {"integer one step above", GainSet{10.0F, 40961}, NormalizeMode::Integer, 200, plus20},
        {"float at the cap, integer above", GainSet{10.0F, 40961}, NormalizeMode::Float, 200, std::nullopt},
        {"negative counts as 0", gainFromReference(16385), NormalizeMode::Float, -5, unity},
        {"a lowering gain is never capped", GainSet{0.5F, 2048}, NormalizeMode::Float, 0, std::nullopt},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GainSet> capped = maxGainCap(c.chosen, c.mode, c.cap);
        // Must be the fatal form: the lines below read the expected pair, which would be invalid
        // if only the result held a value.
        ASSERT_EQ(capped.has_value(), c.expected.has_value());
        if (capped) {
            EXPECT_EQ(capped->floatGain, c.expected->floatGain);
            EXPECT_EQ(capped->fixedGain, c.expected->fixedGain);
        }
    }
}

// ---- Gain steps of the frame loop ----

TEST(ApplyFixedGain, ShiftsTowardMinusInfinityAndSaturates) {
    struct StepCase {
        std::int32_t sample;
        std::uint32_t fixedGain;
        std::int32_t expected;
    };
    // The result is sample x gain / 4096, rounded down and then limited to 16 bits. -3 x 6144 is
    // -18432, and divided by 4096 that is -4.5, hence -5, while +3 gives 4. With the widest gain a
    // sample of 1 already reaches 1048575 after the division and is limited to 32767, and -32768
    // needs a product of nearly 48 bits.
    const std::vector<StepCase> cases = {
        {-3, 6144, -5},  // -4.5 rounds down
        {3, 6144, 4},
        {-32768, 4096, -32768},
        {-32768, 8169, -32768},
        {16384, 8169, 32676},
        {-16384, 8169, -32676},
        {100, 2899, 70},
        {0, widestFixedGain, 0},
        // The product leaves the 32-bit range: a 32-bit product would wrap
        // (20000 x 200000 is 4,000,000,000) and come out negative.
        {20000, 200000, 32767},
        {-20000, 200000, -32768},
        {1, widestFixedGain, 32767},
        {-1, widestFixedGain, -32768},
        {32767, widestFixedGain, 32767},
        {-32768, widestFixedGain, -32768},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample << " x " << c.fixedGain);
        EXPECT_EQ(applyFixedGain(c.sample, c.fixedGain), c.expected);
    }
}

// The rounding differs from the fixed gain on purpose of the table: at a gain of 1.5 a sample of
// -3 becomes -4 here and -5 there. The same peak also ends elsewhere, since 16384 lifted by the
// pair of reference 16385 reaches 32766 in float but 32676 in fixed point.
TEST(ApplyFloatGain, TruncatesTowardZeroAndClampsInDouble) {
    struct StepCase {
        std::int32_t sample;
        float floatGain;
        std::int32_t expected;
    };
    const std::vector<StepCase> cases = {
        {-3, 1.5F, -4},  // -4.5 truncates toward zero
        {3, 1.5F, 4},
        {21845, 1.5F, 32767},   // 32767.5
        {21846, 1.5F, 32767},   // 32769
        {-21846, 1.5F, -32768},  // -32769
        {-16384, 1.9998779296875F, -32766},
        {16384, 1.9998779296875F, 32766},
        {1000, 0.7079457640647888F, 707},
        {-1000, 0.7079457640647888F, -707},
        // Far outside the int32 range: clamped before any conversion.
        {30000, 1e30F, 32767},
        {-30000, 1e30F, -32768},
        {1, infiniteGain, 32767},
        {-1, infiniteGain, -32768},
        {0, infiniteGain, 0},  // 0 x infinity is no number; silence stays silent
        {0, 1e30F, 0},
        {12345, 0.0F, 0},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample << " x " << c.floatGain);
        EXPECT_EQ(applyFloatGain(c.sample, c.floatGain), c.expected);
    }
}

// ---- The gain stage as the run sequence calls it ----

// An input stream holding audio bytes only, as the run sequence leaves it
// at the first audio byte, and a message stream that can be read back.
class GainStageRun : public testing::Test {
protected:
    void SetUp() override {
        input_ = std::tmpfile();
        messages_ = std::tmpfile();
        ASSERT_NE(input_, nullptr);
        ASSERT_NE(messages_, nullptr);
    }
    // GoogleTest calls this even after a failed assertion in SetUp, so either stream may still be
    // null here.
    void TearDown() override {
        if (input_ != nullptr) std::fclose(input_);
        if (messages_ != nullptr) std::fclose(messages_);
    }

    // Expects a fresh stream and is called once in a test. The rewind is needed between writing
    // and reading the same stream, and it puts the position at 0, which inputPosition() is later
    // measured from.
    void writeAudio(const Bytes& audio) {
        std::fwrite(audio.data(), 1, audio.size(), input_);
        std::rewind(input_);
    }

    // For tests that do not look at the read fault: a local one receives it and is dropped.
    StopReason prepare(PassSettings& settings, const PartPlan& plan, GainSet& gains, Keyboard& keyboard,
                       std::vector<std::uint8_t>& buffer) {
        IoFault readFault;
        return prepare(settings, plan, gains, keyboard, buffer, readFault);
    }
    // Settings and gains are both results as well as arguments: the pass may switch settings off,
    // so a test that calls this in a loop starts each round with new ones.
    StopReason prepare(PassSettings& settings, const PartPlan& plan, GainSet& gains, Keyboard& keyboard,
                       std::vector<std::uint8_t>& buffer, IoFault& readFault) {
        const Reporter reporter(messages_);
        return prepareGain(settings, plan, input_, buffer, gains, keyboard, reporter, readFault);
    }

    // Returns everything written since the test began, so the messages of several prepare calls
    // come back joined. The flush and rewind are required before a stream that was written can be
    // read.
    std::string messages() {
        std::fflush(messages_);
        std::rewind(messages_);
        std::string text;
        // The character stays an int until it has been compared with EOF; as a char, the byte 0xFF
        // could be taken for the end.
        for (int c = std::fgetc(messages_); c != EOF; c = std::fgetc(messages_)) text.push_back(static_cast<char>(c));
        return text;
    }

    long inputPosition() { return std::ftell(input_); }

    std::FILE* input_ = nullptr;
    std::FILE* messages_ = nullptr;
};

// 1024 frames of one part whose loudest sample is -16384.
Bytes quietPartWithPeak(std::int16_t peak) {
    // 1024 frames of 4 bytes make 4096 bytes, exactly one part and one buffer in the tests below.
    std::vector<Frame> frames(1024);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The left channel runs from -100 to 100 and the right from 0 to 6. A peak beyond 100 in
        // either direction is thus the single loudest sample, and with no clips allowed it alone
        // sets the reference.
        frames[i] = {static_cast<std::int16_t>(static_cast<int>(i % 201) - 100), static_cast<std::int16_t>(i % 7)};
    }
    frames[300].left = peak;
    return frameBytes(frames);
}

TEST_F(GainStageRun, FixedGainReadsNoAudioInAnyMode) {
    writeAudio(quietPartWithPeak(-16384));
    const PartPlan plan{4096, 1, 4096};
    for (const NormalizeMode mode : {NormalizeMode::Float, NormalizeMode::Integer, NormalizeMode::AnalyzeOnly}) {
        struct Fixed {
            std::int32_t tenthsDb;
            GainSet gains;
        };
        // 10^(tenths/200) as a float, and that float x 4096 truncated.
        for (const Fixed& fixed : {Fixed{65, {2.1134891510009766F, 8656}}, Fixed{-30, {0.7079457640647888F, 2899}}}) {
            const std::int32_t tenthsDb = fixed.tenthsDb;
            SCOPED_TRACE(testing::Message() << static_cast<int>(mode) << " " << tenthsDb);
            PassSettings settings;
            settings.normalizeMode = mode;
            // The conversion wraps modulo 2^32, so -30 is stored as 4294967266. The expected gain
            // of 0.708 comes out only if the stage reads the field back as a signed number.
            settings.gainTenthsDb = static_cast<std::uint32_t>(tenthsDb);  // as "-ndb -30" stores it
            settings.bufferSize = 4096;
            std::vector<std::uint8_t> buffer(4096);
            GainSet gains;
            // A key is waiting from the very start. It must go unnoticed, because a fixed gain
            // needs no analysis that could be cancelled.
            ScriptedKeyboard keyboard(0);
            EXPECT_EQ(prepare(settings, plan, gains, keyboard, buffer), StopReason::None);
            EXPECT_EQ(gains.floatGain, fixed.gains.floatGain);
            EXPECT_EQ(gains.fixedGain, fixed.gains.fixedGain);
            EXPECT_EQ(settings.normalizeMode, mode);
            EXPECT_EQ(keyboard.tests, 0);
            EXPECT_EQ(inputPosition(), 0);
        }
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(GainStageRun, ReferenceAtSignLimitSwitchesNormalizationOff) {
    writeAudio(quietPartWithPeak(-16384));  // reference 16385
    const PartPlan plan{4096, 1, 4096};
    struct LimitCase {
        std::uint32_t signLimit;
        NormalizeMode mode;
        NormalizeMode expectedMode;
        GainSet expectedGains;
    };
    // Normalization goes off as soon as the reference reaches the limit: 16385 against 16385 stops
    // it, 16386 lets it through. A limit of 0 is reached by any reference, and 0xFFFFFFFF by none,
    // as references end at 32768.
    const std::vector<LimitCase> cases = {
        {16385, NormalizeMode::Float, NormalizeMode::None, {}},
        {16385, NormalizeMode::AnalyzeOnly, NormalizeMode::None, {}},
        {16386, NormalizeMode::Float, NormalizeMode::Float, {1.9998779296875F, 8169}},
        {16386, NormalizeMode::AnalyzeOnly, NormalizeMode::AnalyzeOnly, {1.9998779296875F, 8169}},
        {0, NormalizeMode::Integer, NormalizeMode::None, {}},
        {0xFFFFFFFF, NormalizeMode::Integer, NormalizeMode::Integer, {1.9998779296875F, 8169}},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signLimit << " " << static_cast<int>(c.mode));
        // The case before has read the audio to its end; without this the next one would find no
        // bytes.
        std::rewind(input_);
        PassSettings settings;
        settings.normalizeMode = c.mode;
        settings.signLimit = c.signLimit;
        settings.bufferSize = 4096;
        settings.cutLevel = 7;
        settings.swapChannels = 1;
        std::vector<std::uint8_t> buffer(4096);
        GainSet gains;
        ScriptedKeyboard keyboard;
        EXPECT_EQ(prepare(settings, plan, gains, keyboard, buffer), StopReason::None);
        EXPECT_EQ(settings.normalizeMode, c.expectedMode);
        EXPECT_EQ(gains.floatGain, c.expectedGains.floatGain);
        EXPECT_EQ(gains.fixedGain, c.expectedGains.fixedGain);
        // Trimming and swapping survive the sign limit. A key press, tested further down, clears
        // them as well.
        EXPECT_EQ(settings.cutLevel, 7);
        EXPECT_EQ(settings.swapChannels, 1U);
    }
}

TEST_F(GainStageRun, SignLimitStopReadsNoFurtherPart) {
    Bytes audio;
    for (int part = 0; part < 5; ++part) {
        // The second part has reference 30001 and the others 901. The limit left at its default
        // lies between them, so the second part is the one that stops the pass.
        const Bytes bytes = quietPartWithPeak(part == 1 ? -30000 : 900);
        audio.insert(audio.end(), bytes.begin(), bytes.end());
    }
    writeAudio(audio);
    // The first two figures are the audio bytes in all and the number of parts; they come back in
    // the messages as 20 kbytes and "/5".
    const PartPlan plan{5 * 4096, 5, 0};
    PassSettings settings;
    settings.normalizeMode = NormalizeMode::Float;
    settings.bufferSize = 4096;
    std::vector<std::uint8_t> buffer(4096);
    GainSet gains;
    ScriptedKeyboard keyboard;
    EXPECT_EQ(prepare(settings, plan, gains, keyboard, buffer), StopReason::None);
    EXPECT_EQ(settings.normalizeMode, NormalizeMode::None);
    EXPECT_EQ(gains.floatGain, 0.0F);
    EXPECT_EQ(gains.fixedGain, noGain);
    // Two of five parts were read. The keyboard was likewise tested twice, once before each part
    // that was read and not again after the stop.
    EXPECT_EQ(inputPosition(), 2 * 4096);
    EXPECT_EQ(keyboard.tests, 2);
    // Each message begins with a carriage return and has no line feed, so on a terminal it
    // overwrites the one before. The first figure is the part's peak: 900 / 32768 is -31.2 dB and
    // 30000 / 32768 is -0.8 dB.
    EXPECT_EQ(messages(),
              "\rAnalize ... "
              "\rAnalize ... part  1/5 (    4/20 kbytes) (peek/maxclip: -31.2dB/-0.0dB) "
              "\rAnalize ... part  2/5 (    8/20 kbytes) (peek/maxclip: -0.8dB/-0.0dB) ");
}

TEST_F(GainStageRun, KeyBeforeAPartCancelsNormalizationTrimmingAndSwap) {
    const Bytes part = quietPartWithPeak(-16384);
    Bytes audio;
    for (int i = 0; i < 3; ++i) audio.insert(audio.end(), part.begin(), part.end());
    writeAudio(audio);
    const PartPlan plan{3 * 4096, 3, 0};
    // The number of key tests that pass before the key is there. With 0 the first test finds it
    // and no part is read; with 2 the test before the third part does.
    for (const int pressAfter : {0, 2}) {
        SCOPED_TRACE(pressAfter);
        std::rewind(input_);
        PassSettings settings;
        settings.normalizeMode = NormalizeMode::Integer;
        settings.bufferSize = 4096;
        settings.cutLevel = 50;
        settings.swapChannels = 1;
        std::vector<std::uint8_t> buffer(4096);
        GainSet gains;
        ScriptedKeyboard keyboard(pressAfter);
        EXPECT_EQ(prepare(settings, plan, gains, keyboard, buffer), StopReason::Key);
        // The key that cancels is taken from the keyboard, so it cannot also stop a later step.
        EXPECT_EQ(keyboard.keysRead, 1);
        EXPECT_EQ(settings.normalizeMode, NormalizeMode::None);
        EXPECT_EQ(settings.cutLevel, 0);
        EXPECT_EQ(settings.swapChannels, 0U);
        EXPECT_EQ(gains.floatGain, 0.0F);
        EXPECT_EQ(gains.fixedGain, noGain);
    }
    // The first time at once, the second time after two parts.
    EXPECT_EQ(messages(),
              "\rAnalize ... \rTerminated  "
              "\rAnalize ... "
              "\rAnalize ... part  1/3 (    4/12 kbytes) (peek/maxclip: -6.0dB/-0.0dB) "
              "\rAnalize ... part  2/3 (    8/12 kbytes) (peek/maxclip: -6.0dB/-0.0dB) "
              "\rTerminated  ");
}

TEST_F(GainStageRun, KeyDuringTheLastPartStaysWaiting) {
    writeAudio(quietPartWithPeak(-16384));
    const PartPlan plan{4096, 1, 4096};
    PassSettings settings;
    settings.normalizeMode = NormalizeMode::Float;
    settings.bufferSize = 4096;
    std::vector<std::uint8_t> buffer(4096);
    GainSet gains;
    ScriptedKeyboard keyboard(1);  // pressed after the one key test of the pass
    EXPECT_EQ(prepare(settings, plan, gains, keyboard, buffer), StopReason::None);
    EXPECT_EQ(settings.normalizeMode, NormalizeMode::Float);
    EXPECT_EQ(gains.fixedGain, 8169U);
    // Keys are tested before a part, not after it. One that arrives during the last part finds no
    // further test, so the gain stands and the key is left for whoever looks next.
    EXPECT_EQ(keyboard.keysRead, 0);
    EXPECT_TRUE(keyboard.keyWaiting());
}

TEST_F(GainStageRun, ShortReadIsAFaultAndCountsNothing) {
    // The plan promises 4096 bytes, the file holds 2048 of quiet audio; the
    // rest of the buffer holds full-scale bytes that are no audio of the part.
    const Bytes audio = quietPartWithPeak(-1000);
    writeAudio(Bytes(audio.begin(), audio.begin() + 2048));
    const PartPlan plan{4096, 1, 4096};
    PassSettings settings;
    settings.normalizeMode = NormalizeMode::Float;
    settings.bufferSize = 4096;
    std::vector<std::uint8_t> buffer(4096);
    // Little-endian 0x8000 in every sample. If the unread half of the buffer were counted, the
    // peak would be 32768 instead of the 1000 at most found in the file.
    for (std::size_t i = 0; i < buffer.size(); i += 2) {
        buffer[i] = 0x00;
        buffer[i + 1] = 0x80;  // -32768
    }
    GainSet gains;
    ScriptedKeyboard keyboard;
    IoFault fault;
    // The fault comes back through the last argument; the returned stop reason is not looked at
    // here.
    prepare(settings, plan, gains, keyboard, buffer, fault);
    EXPECT_EQ(fault.step, IoStep::EarlyEnd);
    // No gain comes from a part that was not read whole.
    EXPECT_EQ(gains.fixedGain, 0U);
    EXPECT_EQ(gains.floatGain, 0.0F);
}

}  // namespace
}  // namespace tambrelo
