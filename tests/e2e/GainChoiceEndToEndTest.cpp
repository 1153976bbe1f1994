// Runs the built tool on generated files for how an analysis's gain is
// chosen: brought down where float audio passes full scale, to a -npk
// target, capped by -nmg, the 8-bit reference, and the gain line that says
// so where the usual opening cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ReportCheck.h"
#include "support/RunTool.h"
#include "support/SampleBytes.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

const std::string opening = "(gain/maxclip: +";

// The audio of a WAV file the tool wrote: the bytes of its data chunk.
Bytes audioOf(const Bytes& wav) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::uint32_t size = le32At(wav, at + 4);
        if (std::string(wav.begin() + static_cast<std::ptrdiff_t>(at), wav.begin() + static_cast<std::ptrdiff_t>(at) + 4) == "data") {
            return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                         wav.begin() + static_cast<std::ptrdiff_t>(at + 8 + std::min<std::size_t>(size, wav.size() - at - 8)));
        }
        at += 8 + size + (size & 1U);
    }
    return {};
}

FmtBody floatFmt(unsigned bits, unsigned channels) {
    FmtBody fmt;
    fmt.tag = 3;
    fmt.bits = static_cast<std::uint16_t>(bits);
    fmt.channels = static_cast<std::uint16_t>(channels);
    return fmt;
}

FmtBody pcm8Fmt() {
    FmtBody fmt;
    fmt.bits = 8;
    fmt.channels = 1;
    return fmt;
}

// The gain line of its own, as the test expects it.
std::string gainLine(double db, const std::string& source) {
    char text[160];
    std::snprintf(text, sizeof text, "\nGain: %+.1f dB (%s)\n", db, source.c_str());
    return text;
}

json reportOf(const ScratchRun& files) {
    const Bytes text = readFile(files.path("r.json"));
    return json::parse(std::string(text.begin(), text.end()));
}

// A float file whose reference passes full scale is brought down to it by
// either arithmetic, also when an earlier part already reached the sign
// limit; an analysis alone keeps its rule, so -sw writes it without gain.
TEST(GainChoice, FloatBeyondFullScaleIsBroughtDownToIt) {
    // The first part (-bs 4096: 512 stereo frames) peaks at 0.95, past the sign
    // limit; the second at -2.0.
    std::vector<double> values(2048, 0.0);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.25 * std::sin(static_cast<double>(i));
    values[100] = 0.95;
    values[1500] = -2.0;
    const ScratchRun files(formatWav(floatFmt(32, 2), floatSamples(values, 32)));
    struct Case {
        Args options;
        double gain;  // exact in float: the products are exact too
    };
    // -nri: 32678 x 4096 / (2.0 x 32768) = 2042.375, so 2042 / 4096.
    for (const Case& c : {Case{{"-nr"}, 0.5}, Case{{"-nri"}, 2042.0 / 4096.0}}) {
        SCOPED_TRACE(c.options[0]);
        Args options = c.options;
        options.insert(options.end(), {"-bs", "4096", "-rep", files.path("r.json")});
        const ToolRun run = files.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<double> expected;
        // The float product, rounded to float as the file holds it.
        for (const double v : values) {
            expected.push_back(static_cast<double>(static_cast<float>(static_cast<double>(static_cast<float>(v)) * c.gain)));
        }
        EXPECT_EQ(floatValuesOf(audioOf(files.output()), 32), expected);
        EXPECT_NE(run.stderrText.find("part  2/2"), std::string::npos) << "every part analyzed:\n" << run.stderrText;
        EXPECT_NE(run.stderrText.find(gainLine(20.0 * std::log10(c.gain), "peak above full scale, brought down to it")),
                  std::string::npos)
            << run.stderrText;
        EXPECT_EQ(run.stderrText.find(opening), std::string::npos) << run.stderrText;
        const json report = reportOf(files);
        EXPECT_EQ(report["analysis"]["reason"], "normalized");
        EXPECT_EQ(report["analysis"]["stop"], "none");
        EXPECT_TRUE(validateReport(files.path("r.json")).valid);
    }
    const ToolRun swapOnly = files.run({"-na", "-sw", "-bs", "4096"});
    EXPECT_EQ(swapOnly.exitCode, 0);
    std::vector<double> exchanged = values;
    for (std::size_t i = 0; i + 1 < exchanged.size(); i += 2) std::swap(exchanged[i], exchanged[i + 1]);
    EXPECT_EQ(audioOf(files.output()), floatSamples(exchanged, 32));
}

// 16-bit stereo whose loudest sample is -16384: reference 16385.
std::vector<Frame> halfScaleFrames() {
    std::vector<Frame> frames = toneFrames(3000, 9000);
    frames[1200].right = -16384;
    return frames;
}

std::vector<Frame> gainedFrames(const std::vector<Frame>& frames, double (*step)(double, double), double gain) {
    std::vector<Frame> out;
    const auto one = [&](std::int16_t s) {
        return static_cast<std::int16_t>(std::clamp(step(static_cast<double>(s), gain), -32768.0, 32767.0));
    };
    for (const Frame& f : frames) out.push_back({one(f.left), one(f.right)});
    return out;
}
double floatStep(double s, double gain) { return std::trunc(s * gain); }
double fixedStep(double s, double gain) { return std::floor(s * gain / 4096.0); }

const double minusOneDb = std::pow(10.0, -10.0 / 200.0);

// -npk replaces full scale in both arithmetics, brings a reference above
// the target down to it and scales the sign limit; above 0 it counts as 0,
// and without -nr or -nri it does nothing.
TEST(GainChoice, PeakTargetTakesThePlaceOfFullScale) {
    ScratchRun files(canonicalWav(halfScaleFrames()));
    const auto floatGain = static_cast<float>(32768.0 * minusOneDb / 16385.0);
    const auto fixedGain = std::floor(133849088.0 * minusOneDb / 16385.0);
    const ToolRun nr = files.run({"-nr", "-npk", "-10", "-rep", files.path("r.json")});
    ASSERT_EQ(nr.exitCode, 0) << nr.stderrText;
    EXPECT_EQ(files.output(), canonicalWav(gainedFrames(halfScaleFrames(), floatStep, static_cast<double>(floatGain))));
    EXPECT_NE(nr.stderrText.find(gainLine(20.0 * std::log10(static_cast<double>(floatGain)), "peak target -1.0 dBFS")),
              std::string::npos)
        << nr.stderrText;
    EXPECT_EQ(nr.stderrText.find(opening), std::string::npos);
    EXPECT_DOUBLE_EQ(reportOf(files)["gain"]["target_level"].get<double>(), 32768.0 * minusOneDb);
    EXPECT_TRUE(validateReport(files.path("r.json")).valid);

    const ToolRun nri = files.run({"-nri", "-npk", "-10", "-rep", files.path("r.json")});
    ASSERT_EQ(nri.exitCode, 0);
    EXPECT_EQ(files.output(), canonicalWav(gainedFrames(halfScaleFrames(), fixedStep, fixedGain)));
    EXPECT_DOUBLE_EQ(reportOf(files)["gain"]["target_level"].get<double>(), 32678.0 * minusOneDb);

    // A target above 0 is full scale: the plain run, its opening included.
    const ToolRun plain = files.run({"-nr"});
    const Bytes plainOutput = files.output();
    const ToolRun above = files.run({"-nr", "-npk", "5"});
    EXPECT_EQ(above.stderrText, plain.stderrText);
    EXPECT_EQ(files.output(), plainOutput);
    EXPECT_NE(plain.stderrText.find(opening), std::string::npos);

    // Without -nr or -nri: nothing to do alone, -ndb's gain beside it.
    EXPECT_EQ(files.run({"-npk", "-10"}).exitCode, 1);
    files.run({"-ndb", "30"});
    const Bytes fixed = files.output();
    files.run({"-ndb", "30", "-npk", "-10"});
    EXPECT_EQ(files.output(), fixed);

    // The full-scale reference 32768 lies above a -1 dBFS target: down.
    std::vector<Frame> loud = halfScaleFrames();
    loud[10].left = 32767;
    files.writeInput(canonicalWav(loud));
    ASSERT_EQ(files.run({"-nr", "-npk", "-10"}).exitCode, 0);
    EXPECT_EQ(files.output(), canonicalWav(gainedFrames(loud, floatStep,
                                                        static_cast<double>(static_cast<float>(minusOneDb)))));
    // 28001 lies between the scaled sign limit (26737) and the target
    // (29205): loud enough there, normalized without the target.
    std::vector<Frame> near = halfScaleFrames();
    near[10].left = 28000;
    files.writeInput(canonicalWav(near));
    EXPECT_EQ(files.run({"-nr", "-npk", "-10"}).exitCode, 1);
    EXPECT_EQ(files.run({"-nr"}).exitCode, 0);
}

// -nmg caps the analysis's lift at what -ndb with the cap applies, in the
// arithmetic -nr or -nri chose; a negative cap counts as 0; a gain within
// the cap is left alone.
TEST(GainChoice, MaxGainCapsTheLiftAtTheFixedGain) {
    std::vector<Frame> quiet = toneFrames(3000, 3);  // a lift of about +70 dB
    ScratchRun files(canonicalWav(quiet));
    struct Case {
        Args capped;
        Args fixed;  // the run whose output the capped one must give
        double db;
    };
    const std::vector<Case> cases = {
        {{"-nr", "-nmg", "200"}, {"-ndb", "200"}, 20.0},
        {{"-nri", "-nmg", "200"}, {"-ndb", "200", "-nri"}, 20.0 * std::log10(40960.0 / 4096.0)},
        {{"-nr", "-nmg", "-5"}, {"-df"}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.capped));
        ASSERT_EQ(files.run(c.fixed).exitCode, 0);
        const Bytes fixed = files.output();
        Args options = c.capped;
        options.insert(options.end(), {"-rep", files.path("r.json")});
        const ToolRun run = files.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(files.output(), fixed);
        const std::size_t line = run.stderrText.find("\nGain: ");
        ASSERT_NE(line, std::string::npos) << run.stderrText;
        char head[64];
        std::snprintf(head, sizeof head, "\nGain: %+.1f dB (capped by -nmg; the analysis chose +", c.db);
        EXPECT_EQ(run.stderrText.substr(line, std::string(head).size()), head) << run.stderrText;
        EXPECT_EQ(run.stderrText.find(opening), std::string::npos);
        const json report = reportOf(files);
        EXPECT_EQ(report["gain"]["capped_by"], "max-gain");
        // The analysis section keeps what the analysis chose.
        EXPECT_GT(report["analysis"]["gain"]["float_gain"].get<double>(), 3000.0);
        EXPECT_TRUE(validateReport(files.path("r.json")).valid);
    }
    files.writeInput(canonicalWav(halfScaleFrames()));  // +6.0 dB, within +20
    const ToolRun plain = files.run({"-nr"});
    const Bytes plainOutput = files.output();
    const ToolRun within = files.run({"-nr", "-nmg", "200", "-rep", files.path("r.json")});
    EXPECT_EQ(within.stderrText, plain.stderrText);
    EXPECT_EQ(files.output(), plainOutput);
    EXPECT_TRUE(reportOf(files)["gain"]["capped_by"].is_null());
}

// The 8-bit reference adds one 16-bit unit: whatever its peak, a normalized
// 8-bit file peaks at 127 and nothing clips.
TEST(GainChoice, EightBitAudioIsNormalizedTo127) {
    ScratchRun files;
    for (const std::int64_t peak : {1, 10, 50, 100, 117}) {  // 117 x 256 + 1 stays below the sign limit
        SCOPED_TRACE(peak);
        std::vector<std::int64_t> values(2000);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i % 3) - 1;
        values[0] = std::max<std::int64_t>(values[0], -peak);
        values[777] = peak;
        files.writeInput(formatWav(pcm8Fmt(), intSamples(values, 8)));
        for (const char* mode : {"-nr", "-nri"}) {
            ASSERT_EQ(files.run({mode, "-rep", files.path("r.json")}).exitCode, 0) << mode;
            const std::vector<std::int64_t> out = intValuesOf(audioOf(files.output()), 8);
            EXPECT_EQ(*std::max_element(out.begin(), out.end()), 127) << mode;
            const json report = reportOf(files);
            EXPECT_EQ(report["gain"]["clamped"], json::array({0})) << mode;
            EXPECT_EQ(report["analysis"]["reference_level"], peak * 256 + 1) << mode;
        }
    }
}

// A fixed gain that clamps samples says how many after the pass, in every
// integer format and arithmetic; one that clamps none, a float file and an
// analysis's gain (whose clips -ncl allowed) say nothing.
TEST(GainChoice, FixedGainSaysHowManySamplesItClipped) {
    std::vector<std::int64_t> values(4000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i % 2001) - 1000;
    // +6.0 dB (x1.995): 16383 and -16384 fit 16 bits after it, these five do not.
    for (const std::size_t at : {7U, 100U, 1001U, 2500U, 3999U}) values[at] = at % 2 == 0 ? 20000 : -16500;
    values[50] = 16383;
    values[51] = -16384;
    struct Case {
        const char* name;
        Bytes wav;
        Args options;
        std::size_t clipped;  // 0: no line
    };
    std::vector<std::int64_t> wide;
    for (const std::int64_t v : values) wide.push_back(v * 256);
    FmtBody pcm24;
    pcm24.bits = 24;
    std::vector<double> reals;
    for (const std::int64_t v : values) reals.push_back(static_cast<double>(v) / 16384.0);
    // Mono of an odd length: the stereo kernel works its samples in pairs,
    // the last one alone.
    FmtBody mono;
    mono.channels = 1;
    std::vector<std::int64_t> oddMono = values;
    oddMono.push_back(-20000);
    const std::vector<Case> cases = {
        {"16-bit float arithmetic", formatWav(FmtBody{}, intSamples(values, 16)), {"-ndb", "60"}, 5},
        {"16-bit integer arithmetic", formatWav(FmtBody{}, intSamples(values, 16)), {"-ndb", "60", "-nri"}, 5},
        {"16-bit mono", formatWav(mono, intSamples(oddMono, 16)), {"-ndb", "60"}, 6},
        {"24-bit", formatWav(pcm24, intSamples(wide, 24)), {"-ndb", "60"}, 5},
        {"within range", formatWav(FmtBody{}, intSamples(values, 16)), {"-ndb", "-60"}, 0},
        {"float data", formatWav(floatFmt(32, 2), floatSamples(reals, 32)), {"-ndb", "60"}, 0},
        {"analysis with clips allowed", formatWav(FmtBody{}, intSamples(values, 16)), {"-nr", "-ncl", "5"}, 0},
    };
    ScratchRun files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.writeInput(c.wav);
        const ToolRun run = files.run(c.options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText.find("clipped") != std::string::npos, c.clipped != 0) << run.stderrText;
        if (c.clipped != 0) {
            const std::string line =
                "\nWarning! The gain clipped " + std::to_string(c.clipped) + " samples (clamped to full scale)!\n";
            ASSERT_GE(run.stderrText.size(), line.size());
            EXPECT_EQ(run.stderrText.substr(run.stderrText.size() - line.size()), line) << run.stderrText;
        }
    }
    // The report's per-channel count is the same count.
    files.writeInput(formatWav(mono, intSamples(oddMono, 16)));
    ASSERT_EQ(files.run({"-ndb", "60", "-rep", files.path("r.json")}).exitCode, 0);
    EXPECT_EQ(reportOf(files)["gain"]["clamped"], json::array({6}));
}

// Levels stay finite doubles: a float64 peak of 1e300 prints about +6000 dB
// in both figures, and one of 1e308 (beside infinity and NaN, which are no
// level) leaves no null where the report's schema wants a number.
TEST(GainChoice, HugeFloatLevelsStayFinite) {
    ScratchRun files(formatWav(floatFmt(64, 1), floatSamples({0.5, 1e300, -0.25, 0.125}, 64)));
    const ToolRun analysis = files.run({"-na"});
    EXPECT_NE(analysis.stderrText.find("(peek/maxclip: +6000.0dB/+0.0dB)"), std::string::npos) << analysis.stderrText;
    const double inf = HUGE_VAL;
    files.writeInput(formatWav(floatFmt(64, 2), floatSamples({1e308, 0.5, inf, std::nan(""), -0.25, -inf}, 64)));
    const ToolRun run = files.run({"-na", "-rep", files.path("r.json")});
    EXPECT_EQ(run.stderrText.find("inf"), std::string::npos) << run.stderrText;
    const SchemaCheck check = validateReport(files.path("r.json"));
    EXPECT_TRUE(check.valid) << check.output;
    const json analysisSection = reportOf(files)["analysis"];
    for (const json& value : {analysisSection["peak"], analysisSection["reference_level"],
                              analysisSection["channels"][0]["peak"], analysisSection["channels"][1]["peak"],
                              analysisSection["status_line"]["peak_level"], analysisSection["status_line"]["peek_db"]}) {
        EXPECT_TRUE(value.is_number()) << analysisSection.dump();
    }
    EXPECT_EQ(analysisSection["channels"][1]["peak"], 0.5 * 32768.0);
    EXPECT_NEAR(analysisSection["status_line"]["peek_db"].get<double>(), 20.0 * 308, 0.01);

    // The gain becomes tiny, too small for a float but not for the double
    // product: the peak lands on full scale, the rest far below it.
    const ToolRun normalized = files.run({"-nr", "-rep", files.path("r.json")});
    ASSERT_EQ(normalized.exitCode, 0) << normalized.stderrText;
    EXPECT_NE(normalized.stderrText.find(gainLine(-6160.0, "peak above full scale, brought down to it")),
              std::string::npos)
        << normalized.stderrText;
    const std::vector<double> out = floatValuesOf(audioOf(files.output()), 64);
    const double tiny = 1.0 / 1e308;
    EXPECT_EQ(out, (std::vector<double>{1e308 * tiny, 0.5 * tiny, 0.0, 0.0, -0.25 * tiny, 0.0}));
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    const json gain = reportOf(files)["gain"];
    EXPECT_EQ(gain["factor"], 1.0 / 1e308);
    EXPECT_NEAR(gain["db"].get<double>(), -6160.0, 0.01);

    // With one clip allowed the reference is the next level, a tiny one: the
    // peak's figure over it passes the double range as a quotient, and must
    // still come out as a number of about +6000 - (-5900) dB.
    files.writeInput(formatWav(floatFmt(64, 1), floatSamples({1e298, 1e-300, -1e-300, 0.0}, 64)));
    const ToolRun clips = files.run({"-na", "-ncl", "1", "-rep", files.path("r.json")});
    EXPECT_EQ(clips.stderrText.find("inf"), std::string::npos) << clips.stderrText;
    const SchemaCheck clipsCheck = validateReport(files.path("r.json"));
    EXPECT_TRUE(clipsCheck.valid) << clipsCheck.output;
    EXPECT_NEAR(reportOf(files)["analysis"]["status_line"]["maxclip_db"].get<double>(), 20.0 * 598, 0.5);
}

}  // namespace
}  // namespace tambrelo::test
