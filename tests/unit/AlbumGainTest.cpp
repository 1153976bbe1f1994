/*
 * Checks how one gain is chosen for a whole album, by peak and by loudness. The peak tests hand
 * each file's reference level and silence mark to decideAlbumPeak, then pass its decision with a
 * sample format and the same settings to albumPeakGains, which yields gains or nothing. References
 * are counted in 16-bit steps whatever the file's format, and expected gains come largely from the
 * single-file functions or the built tool's report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AlbumGain.h"
#include "level/AnalysisPass.h"
#include "support/RunTool.h"
#include "support/SampleBytes.h"

namespace tambrelo {
namespace {

using nlohmann::json;

constexpr SampleFormat pcm16{};
constexpr SampleFormat pcm24{SampleEncoding::Pcm, 24, 2, 44100, 24, 0, 1};
constexpr SampleFormat float32{SampleEncoding::Float, 32, 2, 44100, 32, 0, 3};

// The fatal check leaves this helper before an empty optional is read, but the calling test goes
// on. Both gains are compared exactly, so two ways of reaching a gain must also round alike.
void expectSameGains(const std::optional<GainSet>& actual, const GainSet& expected) {
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(actual->floatGain, expected.floatGain);
    EXPECT_EQ(actual->fixedGain, expected.fixedGain);
}

// A one-file album must give exactly what that file's own run gives: the
// analysis of the built tool reports its reference and gains.
TEST(AlbumPeakGains, OneFileAlbumEqualsTheSingleRun) {
    struct Case {
        const char* name;
        test::FmtBody fmt;
        test::Bytes audio;
        SampleFormat format;
    };
    // In each case the sample of largest magnitude is negative. The wider formats have peaks
    // between two 16-bit steps: 6000017 / 256 is about 23437.57 and 0.6180339 * 32768 about
    // 20251.73, so a reference rounded to a whole step could change the gain.
    const std::vector<Case> cases{
        {"16-bit", {}, test::intSamples({120, -25000, 3000, 24999, 5, 6, 7, 8}, 16), pcm16},
        {"24-bit", {1, 2, 44100, 24}, test::intSamples({5000001, -3, -6000017, 77, 1, 2}, 24), pcm24},
        {"float", {3, 2, 44100, 32}, test::floatSamples({0.25, -0.6180339, 0.1, 0.0}, 32), float32},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.path("in.wav"), test::formatWav(c.fmt, c.audio));
        const test::ToolRun run = test::runTool({dir.path("in.wav"), dir.path("out.wav"), "-na", "-rep", dir.path("r.json")});
        ASSERT_EQ(run.exitCode, 1) << run.stderrText;
        const test::Bytes reportBytes = test::readFile(dir.path("r.json"));
        const json analysis = json::parse(std::string(reportBytes.begin(), reportBytes.end()))["analysis"];
        ASSERT_EQ(analysis["reason"], "normalized");
        const double reference = analysis["reference_level"].get<double>();
        // The reported level goes in unconverted, so the report has to count in 16-bit steps for
        // the 24-bit and float files too.
        const std::vector<AlbumFileLevels> files{{reference, false}};
        const AlbumPeakSettings settings;
        const AlbumPeakDecision decision = decideAlbumPeak(files, settings);
        EXPECT_EQ(decision.reason, AlbumGainReason::Normalized);
        GainSet single;
        // The comparison is exact, so the report must write the gain with enough digits to read
        // back as the same float.
        single.floatGain = analysis["gain"]["float_gain"].get<float>();
        single.fixedGain = analysis["gain"]["fixed_gain"].get<std::uint64_t>();
        expectSameGains(albumPeakGains(decision, c.format, settings), single);
    }
}

TEST(DecideAlbumPeak, TheHighestReferenceDecidesForEveryFile) {
    // The third file is silent, so the choice is between 8000 and 20000.
    const std::vector<AlbumFileLevels> files{{8000, false}, {20000, false}, {1, true}};
    const AlbumPeakSettings settings;
    const AlbumPeakDecision decision = decideAlbumPeak(files, settings);
    EXPECT_EQ(decision.reason, AlbumGainReason::Normalized);
    EXPECT_EQ(decision.reference16, 20000.0);
    EXPECT_FALSE(decision.cappedByMaxGain);
    expectSameGains(albumPeakGains(decision, pcm16, settings), gainFromReference(20000U));
    // The same album gain in each file's own units.
    expectSameGains(albumPeakGains(decision, pcm24, settings), gainFromReference(20000.0 * 256, pcm24));
    expectSameGains(albumPeakGains(decision, float32, settings), gainFromReference(20000.0 / 32768, float32));
}

TEST(DecideAlbumPeak, SilentOnlyWhenEveryFileIs) {
    const AlbumPeakSettings settings;
    const std::vector<AlbumFileLevels> silent{{1, true}, {1, true}};
    const AlbumPeakDecision all = decideAlbumPeak(silent, settings);
    EXPECT_EQ(all.reason, AlbumGainReason::Silent);
    // As the single run: a silent file's reference is one step, and its gain follows from it.
    expectSameGains(albumPeakGains(all, pcm16, settings), gainFromReference(1U));
    EXPECT_EQ(decideAlbumPeak(std::vector<AlbumFileLevels>{}, settings).reason, AlbumGainReason::Silent);
    const std::vector<AlbumFileLevels> mixed{{1, true}, {40, false}};
    EXPECT_EQ(decideAlbumPeak(mixed, settings).reason, AlbumGainReason::Normalized);
}

TEST(DecideAlbumPeak, SignLimitScalesWithTheTargetAndAboveTheTargetComesDown) {
    struct Case {
        const char* name;
        double reference;
        std::int32_t target;
        AlbumGainReason expected;
    };
    // Tenths of a dB become a factor by 10^(tenths / 200), so -10 gives about 0.89125.
    const double minus1dB = std::pow(10.0, -10.0 / 200.0);
    // With the target at -1 dB the limit of 30000 moves to about 26737.5 and full scale to about
    // 29204.5. Between the two the album is loud enough; one step below the limit it is lifted,
    // and one step past the scaled full scale it is lowered.
    const std::vector<Case> cases{
        {"below the limit", 29999, 0, AlbumGainReason::Normalized},
        {"at the limit", 30000, 0, AlbumGainReason::LoudEnough},
        {"full scale", 32768, 0, AlbumGainReason::LoudEnough},
        {"float past full scale comes down", 40000, 0, AlbumGainReason::Normalized},
        {"at the scaled limit", 30000 * minus1dB, -10, AlbumGainReason::LoudEnough},
        {"under the scaled limit", 30000 * minus1dB - 1, -10, AlbumGainReason::Normalized},
        {"past the target comes down", 32768 * minus1dB + 1, -10, AlbumGainReason::Normalized},
        {"a target above 0 counts as 0", 30000, 20, AlbumGainReason::LoudEnough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlbumPeakSettings settings;
        settings.peakTargetTenthsDb = c.target;
        const std::vector<AlbumFileLevels> files{{c.reference, false}};
        EXPECT_EQ(decideAlbumPeak(files, settings).reason, c.expected);
    }
    AlbumPeakSettings settings;
    const std::vector<AlbumFileLevels> loud{{30000, false}};
    // Loud enough gives an empty optional, not a gain of 1.
    EXPECT_FALSE(albumPeakGains(decideAlbumPeak(loud, settings), pcm16, settings).has_value());
    const std::vector<AlbumFileLevels> over{{40000, false}};
    const std::optional<GainSet> down = albumPeakGains(decideAlbumPeak(over, settings), float32, settings);
    ASSERT_TRUE(down.has_value());
    EXPECT_FLOAT_EQ(down->floatGain, 32768.0F / 40000.0F);
}

TEST(AlbumPeakGains, PeakTargetLowersTheGainByItsFactor) {
    AlbumPeakSettings settings;
    settings.peakTargetTenthsDb = -10;
    const std::vector<AlbumFileLevels> files{{16384, false}};
    const std::optional<GainSet> gains = albumPeakGains(decideAlbumPeak(files, settings), pcm16, settings);
    ASSERT_TRUE(gains.has_value());
    // Half of full scale would be doubled, about 6.02 dB; the target takes 1 dB off, leaving about
    // 5.02 dB.
    EXPECT_NEAR(20 * std::log10(static_cast<double>(gains->floatGain)), 20 * std::log10(2.0) - 1.0, 1e-6);
    // The integer gain shrinks by the same factor, losing at most one more 1/4096 step.
    const double exactFixed = 133849088.0 * std::pow(10.0, -10.0 / 200.0) / 16384;
    // exactFixed is 8169.5 * 0.89125, about 7281.07, so 7281 and 7280 both pass, while a gain
    // rounded up to 7282 would not.
    EXPECT_LE(static_cast<double>(gains->fixedGain), exactFixed);
    EXPECT_GE(static_cast<double>(gains->fixedGain), std::floor(exactFixed) - 1);
}

TEST(AlbumPeakGains, MaxGainCapsALiftWithWhatNdbGives) {
    struct Case {
        const char* name;
        double reference;
        std::int32_t cap;
        bool capped;
        std::int32_t applied;  // tenths applied when capped
    };
    // Reference 10 asks for 32768 / 10, about 70.3 dB, and is held to 20 dB; 16384 asks for about
    // 6.02 dB and stays. A cap of -50 acts as 0: it forbids the lift but does not become a
    // lowering. 40000 needs about -1.73 dB, which a cap of 0 leaves alone.
    const std::vector<Case> cases{
        {"near-silent lifted by the cap only", 10, 200, true, 200},
        {"a lift under the cap stays", 16384, 200, false, 0},
        {"a negative cap counts as 0", 16384, -50, true, 0},
        {"a lowering is never capped", 40000, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlbumPeakSettings settings;
        settings.maxGainTenthsDb = c.cap;
        const std::vector<AlbumFileLevels> files{{c.reference, false}};
        const AlbumPeakDecision decision = decideAlbumPeak(files, settings);
        EXPECT_EQ(decision.cappedByMaxGain, c.capped);
        const std::optional<GainSet> gains = albumPeakGains(decision, float32, settings);
        if (c.capped) expectSameGains(gains, gainFromTenthsDb(c.applied));
        if (!c.capped) expectSameGains(gains, gainFromReference(c.reference / 32768, float32));
    }
}

TEST(LoudnessAlbumGain, TargetThenTruePeakCeilingThenCap) {
    struct Case {
        const char* name;
        AlbumLoudness album;
        std::optional<std::int32_t> cap;
        std::optional<LoudnessGain> expected;
    };
    using L = LoudnessLimit;
    // The target is -23 and the ceiling -1, both passed in tenths. {-30, -12} needs 7 dB and its
    // peak ends at -5. With a peak of -2 the same lift would reach 5, so only -1 - (-2) = 1 dB is
    // left; at -8 it lands exactly on -1, which counts as unlimited. {-40, -30} asks for 17 dB and
    // the ceiling allows 29, so the cap of 10 decides.
    const std::vector<Case> cases{
        {"lift to the target", {-30.0, -12.0}, std::nullopt, LoudnessGain{7.0, L::None}},
        {"lower to the target", {-14.5, -0.2}, std::nullopt, LoudnessGain{-8.5, L::None}},
        {"ceiling lowers the lift", {-30.0, -2.0}, std::nullopt, LoudnessGain{1.0, L::TruePeak}},
        {"exactly at the ceiling", {-30.0, -8.0}, std::nullopt, LoudnessGain{7.0, L::None}},
        {"cap below the ceiling's gain", {-40.0, -30.0}, 100, LoudnessGain{10.0, L::MaxGain}},
        {"negative cap counts as 0", {-30.0, -12.0}, -20, LoudnessGain{0.0, L::MaxGain}},
        {"cap leaves a lowering", {-14.5, -0.2}, 0, LoudnessGain{-8.5, L::None}},
        {"silence: no gain", {std::nullopt, -90.0}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<LoudnessGain> gain = loudnessAlbumGainDb(c.album, -230, -10, c.cap);
        ASSERT_EQ(gain.has_value(), c.expected.has_value());
        if (!gain) continue;
        EXPECT_NEAR(gain->gainDb, c.expected->gainDb, 1e-9);
        EXPECT_EQ(gain->limitedBy, c.expected->limitedBy);
    }
}

TEST(NearestTenthsDb, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(nearestTenthsDb(7.0), 70);
    // 1.25 and its tenfold 12.5 are exact in binary, so these are true halves: rounding to even
    // would give 12 and -12, and adding 0.5 before flooring would give -12.
    EXPECT_EQ(nearestTenthsDb(1.25), 13);
    EXPECT_EQ(nearestTenthsDb(-1.25), -13);
    EXPECT_EQ(nearestTenthsDb(0.04), 0);
    EXPECT_EQ(nearestTenthsDb(-8.46), -85);
}

}  // namespace
}  // namespace tambrelo
