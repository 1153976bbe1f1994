// -lu, -nlu and -ntp run by the built tool: the figures the report gives
// against the meter on the same bytes, the output of -nlu against
// libebur128, how the gain is found when options meet, silence, and the
// loudness fields of a kept bext chunk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "level/kernels/LoudnessMeter.h"
#include "support/ReadBack.h"
#include "support/ReportCheck.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"
#include "unit/LoudnessSignals.h"

#if TAMBRELO_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace tambrelo {
namespace {

using nlohmann::json;
using test::Bytes;

struct LoudFile {
    SampleFormat format;
    std::vector<double> values;
    Bytes audio;
    Bytes wav;
};

// A music-like file of the format at peakDb (its loudest sample's level).
LoudFile loudFile(SampleEncoding encoding, std::uint16_t bits, std::uint16_t channels, std::uint32_t rate,
                  double seconds, double peakDb, std::uint64_t seed, const Bytes& bext = {}) {
    LoudFile file;
    const std::uint32_t mask = channels == 6 ? 0x3F : 0;
    file.format = test::loudnessFormat(encoding, bits, channels, rate, mask);
    file.values = test::musicLike(channels, rate, seconds, seed);
    double peak = 0.0;
    for (const double v : file.values) peak = std::max(peak, std::abs(v));
    const double scale = std::pow(10.0, peakDb / 20.0) / peak;
    for (double& v : file.values) v *= scale;
    file.audio = test::encoded(file.values, file.format);
    test::FmtBody fmt;
    fmt.tag = channels > 2 ? 0xFFFE : (encoding == SampleEncoding::Float ? 3 : 1);
    fmt.channels = channels;
    fmt.rate = rate;
    fmt.bits = bits;
    fmt.mask = mask;
    fmt.subformatTag = encoding == SampleEncoding::Float ? 3 : 1;
    test::WavBytes builder;
    builder.riff().chunkWith("fmt ", fmt.bytes());
    if (!bext.empty()) builder.chunkWith("bext", bext);
    file.wav = builder.data(file.audio).bytes();
    return file;
}

json readJson(const std::string& path) { return json::parse(test::readFile(path)); }

LoudnessFigures meterFigures(const LoudFile& file, LoudnessMeter::Histograms* histograms = nullptr) {
    LoudnessMeter meter(file.format, 3);
    meter.add(file.audio.data(), file.audio.size());
    if (histograms != nullptr) *histograms = meter.histograms();
    return meter.figures();
}

json binsJson(const std::vector<HistogramBin>& bins) {
    json out = json::array();
    for (const HistogramBin& bin : bins) out.push_back(json::array({bin.index, bin.count, bin.sum}));
    return out;
}

// Wherever the loudness is measured (the analysis pass, the processing pass
// over several parts, beside a trim or a fixed gain), the report carries the
// meter's figures of the input as read, exactly, and one line says them.
TEST(LoudnessRun, ReportCarriesTheMetersFiguresOfTheInputWhereverItIsMeasured) {
    const LoudFile file = loudFile(SampleEncoding::Pcm, 16, 2, 48000, 12.0, -3.0, 7);
    LoudnessMeter::Histograms histograms;
    const LoudnessFigures figures = meterFigures(file, &histograms);
    struct Case {
        std::vector<std::string> options;
        int exitCode;
    };
    const std::vector<Case> cases{
        {{"-lu"}, 1},
        {{"-na", "-lu"}, 1},
        {{"-nr", "-lu", "-nsl", "1000"}, 1},  // loud enough: the analysis still reads every part
        {{"-lu", "-sw", "-bs", "65536"}, 0},
        {{"-lu", "-ctl", "3000"}, 0},
        {{"-ndb", "30", "-lu"}, 0},
        {{"-lu", "-df", "-bs", "100000000"}, 0},  // a part long enough for a copy in the kernel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const test::ScratchRun files(file.wav);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-rep", files.path("r.json")});
        const test::ToolRun run = files.run(options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        EXPECT_EQ(test::countOf(run.stderrText, "\nLoudness: integrated "), 1u) << run.stderrText;
        // An analysis run says its figures, then that it has nothing to do.
        if (c.exitCode == 1) {
            EXPECT_LT(run.stderrText.find("\nLoudness: "), run.stderrText.find("\nNothing to do. Exiting."));
        }
        const json report = readJson(files.path("r.json"));
        EXPECT_TRUE(test::validateReport(files.path("r.json")).valid);
        const json& loudness = report["loudness"];
        ASSERT_TRUE(loudness.is_object());
        EXPECT_EQ(loudness["integrated_lufs"].get<double>(), *figures.integratedLufs);
        EXPECT_EQ(loudness["range_lu"].get<double>(), *figures.rangeLu);
        EXPECT_EQ(loudness["momentary_max_lufs"].get<double>(), *figures.momentaryMaxLufs);
        EXPECT_EQ(loudness["short_term_max_lufs"].get<double>(), *figures.shortTermMaxLufs);
        EXPECT_EQ(loudness["true_peak_dbtp"].get<double>(), figures.truePeakDbtp);
        EXPECT_EQ(loudness["relative_gate_lufs"].get<double>(), *figures.relativeGateLufs);
        EXPECT_EQ(loudness["channels"].size(), 2u);
        EXPECT_TRUE(loudness["target_lufs"].is_null());
        EXPECT_EQ(loudness["histogram"]["blocks"], binsJson(histograms.blocks.exportBins()));
        EXPECT_EQ(loudness["histogram"]["short_term"], binsJson(histograms.shortTerm.exportBins()));
    }
}

// Without -lu or -nlu there is no section, and -ntp alone changes nothing.
TEST(LoudnessRun, NoSectionWithoutLoudnessOptions) {
    const LoudFile file = loudFile(SampleEncoding::Pcm, 16, 2, 44100, 4.0, -6.0, 3);
    const test::ScratchRun files(file.wav);
    const test::ToolRun plain = files.run({"-nr", "-rep", files.path("a.json")});
    const Bytes plainOutput = files.output();
    const test::ToolRun ceiling = files.run({"-nr", "-ntp", "-50", "-rep", files.path("b.json")});
    EXPECT_EQ(files.output(), plainOutput);
    EXPECT_EQ(ceiling.stderrText, plain.stderrText);
    EXPECT_TRUE(readJson(files.path("b.json"))["loudness"].is_null());
}

// How the gain is found when the options meet: a non-zero -ndb anywhere
// fixes it, else the last of -nr, -nri, -na and -nlu decides.
TEST(LoudnessRun, LastWayOfFindingTheGainDecides) {
    const LoudFile file = loudFile(SampleEncoding::Pcm, 16, 2, 44100, 5.0, -12.0, 5);
    struct Case {
        std::vector<std::string> options;
        const char* source;  // nullptr: no gain section
        const char* arithmetic;
    };
    const std::vector<Case> cases{
        {{"-nlu", "-230"}, "loudness", "float"},
        {{"-nr", "-nlu", "-230"}, "loudness", "float"},
        {{"-nlu", "-230", "-nr"}, "analysis", "float"},
        {{"-nlu", "-230", "-nri"}, "analysis", "integer"},
        {{"-ndb", "30", "-nlu", "-230"}, "fixed-db", "float"},
        {{"-nlu", "-230", "-ndb", "-20"}, "fixed-db", "float"},
        {{"-nlu", "-230", "-na"}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const test::ScratchRun files(file.wav);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-rep", files.path("r.json")});
        const test::ToolRun run = files.run(options);
        const json report = readJson(files.path("r.json"));
        // -nlu measures wherever it stands.
        EXPECT_TRUE(report["loudness"].is_object());
        if (c.source == nullptr) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(report["gain"].is_null());
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(report["gain"]["source"], c.source);
        EXPECT_EQ(report["gain"]["arithmetic"], c.arithmetic);
        const bool loudness = std::string(c.source) == "loudness";
        EXPECT_EQ(run.stderrText.find("(loudness)") != std::string::npos, loudness) << run.stderrText;
        EXPECT_EQ(report["loudness"]["gain_db"].is_number(), loudness);
    }
}

// -nmg caps the loudness gain as it caps a peak gain: the output is what
// -ndb with the cap writes. A ceiling above full scale lets the gain clip,
// which the clip line says as after a fixed gain.
TEST(LoudnessRun, MaxGainCapsAndAHighCeilingClips) {
    const LoudFile file = loudFile(SampleEncoding::Pcm, 16, 2, 44100, 5.0, -6.0, 9);
    const test::ScratchRun files(file.wav);
    ASSERT_EQ(files.run({"-ndb", "30"}).exitCode, 0);
    const Bytes fixed = files.output();
    const test::ToolRun capped = files.run({"-nlu", "-50", "-ntp", "200", "-nmg", "30", "-rep", files.path("r.json")});
    ASSERT_EQ(capped.exitCode, 0) << capped.stderrText;
    EXPECT_EQ(files.output(), fixed);
    const json report = readJson(files.path("r.json"));
    EXPECT_EQ(report["loudness"]["limited_by"], "max-gain");
    EXPECT_EQ(report["gain"]["source"], "loudness");
    EXPECT_NE(capped.stderrText.find("\nGain: +3.0 dB (loudness)\n"), std::string::npos) << capped.stderrText;
    const test::ToolRun clipping = files.run({"-nlu", "-50", "-ntp", "200"});
    ASSERT_EQ(clipping.exitCode, 0);
    EXPECT_NE(clipping.stderrText.find("Warning! The gain clipped "), std::string::npos) << clipping.stderrText;
}

// A key that stops the analysis leaves the plain copy, which still measures
// the input whole; what the analysis fed the meter before the key counts
// for nothing.
TEST(LoudnessRun, KeyStoppedAnalysisMeasuresInTheCopy) {
    const LoudFile file = loudFile(SampleEncoding::Pcm, 16, 2, 44100, 4.0, -6.0, 17);
    const LoudnessFigures figures = meterFigures(file);
    const test::ScratchRun files(file.wav);
    const test::ToolRun run = files.run({"-nlu", "-230", "-df", "-bs", "65536", "-rep", files.path("r.json")},
                                        test::keyAfterTheStart(files.dir.dir(), "k"));
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(files.output(), file.wav);
    EXPECT_EQ(test::countOf(run.stderrText, "\nLoudness: "), 1u) << run.stderrText;
    const json report = readJson(files.path("r.json"));
    EXPECT_TRUE(report["gain"].is_null());
    EXPECT_EQ(report["loudness"]["integrated_lufs"].get<double>(), *figures.integratedLufs);
    EXPECT_TRUE(report["loudness"]["target_lufs"].is_null());
}

// Silence has no integrated loudness: no gain, the run as -nr on audio that
// needs none; with -df a plain copy. The figures say "-inf" and null.
TEST(LoudnessRun, SilenceGetsNoGain) {
    const Bytes silence = test::canonicalWav(std::vector<test::Frame>(44100 * 2, test::Frame{0, 0}));
    const test::ScratchRun files(silence);
    const test::ToolRun alone = files.run({"-nlu", "-230", "-rep", files.path("r.json")});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_FALSE(test::fileExists(files.out));
    EXPECT_NE(alone.stderrText.find("Loudness: integrated -inf LUFS, range -inf LU, true peak -inf dBTP"),
              std::string::npos)
        << alone.stderrText;
    EXPECT_NE(alone.stderrText.find("Nothing to do. Exiting."), std::string::npos);
    const json loudness = readJson(files.path("r.json"))["loudness"];
    EXPECT_TRUE(loudness["integrated_lufs"].is_null());
    EXPECT_TRUE(loudness["range_lu"].is_null());
    EXPECT_TRUE(loudness["gain_db"].is_null());
    EXPECT_EQ(loudness["target_lufs"], -23.0);
    const test::ToolRun copy = files.run({"-nlu", "-230", "-df", "-q"});
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(files.output(), silence);
    EXPECT_NE(copy.stderrText.find("gain_source=none"), std::string::npos) << copy.stderrText;
    EXPECT_NE(copy.stderrText.find("lufs=-inf lra=-inf tp_dbtp=-inf output="), std::string::npos) << copy.stderrText;
}

TEST(LoudnessRun, QuietSummaryCarriesTheFigures) {
    const LoudFile file = loudFile(SampleEncoding::Pcm, 24, 2, 48000, 4.0, -10.0, 11);
    const LoudnessFigures figures = meterFigures(file);
    const test::ScratchRun files(file.wav);
    const test::ToolRun run = files.run({"-lu", "-sw", "-q"});
    char expected[128];
    std::snprintf(expected, sizeof expected, "lufs=%.1f lra=%.1f tp_dbtp=%.1f output=", *figures.integratedLufs,
                  *figures.rangeLu, figures.truePeakDbtp);
    EXPECT_NE(run.stderrText.find(expected), std::string::npos) << run.stderrText;
    // The summary has the figures: no loudness line of its own.
    EXPECT_EQ(run.stderrText.find("Loudness:"), std::string::npos);
}

// A kept bext (version 2) carries the output's figures: the input's moved
// by the gain, in hundredths.
TEST(LoudnessRun, KeptBextCarriesTheOutputsFigures) {
    Bytes bext(602, 0);
    bext[346] = 2;
    for (std::size_t i = 412; i < 422; i += 2) bext[i] = 0x10, bext[i + 1] = 0xF8;
    const LoudFile file = loudFile(SampleEncoding::Pcm, 16, 2, 48000, 6.0, -8.0, 13, bext);
    const LoudnessFigures in = meterFigures(file);
    const auto hundredths = [](double value) { return static_cast<std::int16_t>(std::lround(value * 100.0)); };
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-lu", "-df"}, {"-nlu", "-200"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const test::ScratchRun files(file.wav);
        std::vector<std::string> words = options;
        words.insert(words.end(), {"-km", "-rep", files.path("r.json")});
        ASSERT_EQ(files.run(words).exitCode, 0);
        const json report = readJson(files.path("r.json"));
        const double gain = report["gain"].is_null() ? 0.0 : report["gain"]["db"].get<double>();
        const Bytes out = files.output();
        const auto at = static_cast<std::size_t>(std::search(out.begin(), out.end(), std::begin("bext"),
                                                             std::begin("bext") + 4) - out.begin()) + 8;
        ASSERT_LT(at + 422, out.size());
        const auto field = [&](std::size_t offset) {
            return static_cast<std::int16_t>(out[at + offset] | (out[at + offset + 1] << 8));
        };
        EXPECT_EQ(field(412), hundredths(*in.integratedLufs + gain));
        EXPECT_EQ(field(414), hundredths(*in.rangeLu));
        EXPECT_EQ(field(416), hundredths(in.truePeakDbtp + gain));
        EXPECT_EQ(field(418), hundredths(*in.momentaryMaxLufs + gain));
        EXPECT_EQ(field(420), hundredths(*in.shortTermMaxLufs + gain));
    }
}

#if TAMBRELO_HAVE_EBUR128

struct Ebur128Out {
    double integrated = 0.0;
    double truePeakDb = 0.0;
};

Ebur128Out ebur128OfFile(const std::string& path) {
    const test::SoundReadBack back = test::readBackAny(path);
    EXPECT_TRUE(back.opened) << back.why;
    std::vector<double> values;
    if (!back.reals.empty()) {
        values = back.reals;
    } else {
        const bool eightBit = back.encoding == "PCM_U8";
        const double scale = eightBit ? 128.0
                             : back.encoding == "PCM_16" ? 32768.0
                             : back.encoding == "PCM_24" ? 8388608.0
                                                         : 2147483648.0;
        for (const std::int64_t v : back.ints) values.push_back(static_cast<double>(v) / scale);
    }
    ebur128_state* state = ebur128_init(static_cast<unsigned>(back.channels), static_cast<unsigned long>(back.rate),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (back.channels == 6) {
        const int map[] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                           EBUR128_RIGHT_SURROUND};
        for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(state, c, map[c]);
    }
    ebur128_add_frames_double(state, values.data(), values.size() / static_cast<std::size_t>(back.channels));
    Ebur128Out out;
    ebur128_loudness_global(state, &out.integrated);
    double peak = 0.0;
    for (unsigned c = 0; c < static_cast<unsigned>(back.channels); ++c) {
        double channelPeak = 0.0;
        ebur128_true_peak(state, c, &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    out.truePeakDb = 20.0 * std::log10(peak);
    ebur128_destroy(&state);
    return out;
}

// After -nlu -230 the output measures -23.0 LUFS by an independent meter,
// or, where the ceiling lowered the gain (a line says so), its true peak is
// at the ceiling.
TEST(LoudnessRun, NormalizedOutputMeasuresTheTargetByLibebur128) {
    struct Case {
        SampleEncoding encoding;
        std::uint16_t bits;
        std::uint16_t channels;
        std::uint32_t rate;
        double peakDb;
        std::vector<std::string> ceiling;
        bool limited;
    };
    const std::vector<Case> cases{
        {SampleEncoding::Pcm, 16, 2, 48000, -6.0, {}, false},
        {SampleEncoding::Pcm, 24, 6, 96000, -12.0, {}, false},
        {SampleEncoding::Float, 32, 2, 44100, -1.0, {}, false},
        {SampleEncoding::Pcm, 32, 1, 48000, -20.0, {}, false},
        // The music's peaks stand about 10 dB above its loudness: at -23 LUFS
        // they would pass -15 and -20 dBTP.
        {SampleEncoding::Pcm, 16, 2, 44100, -30.0, {"-ntp", "-150"}, true},
        {SampleEncoding::Float, 64, 2, 48000, -3.0, {"-ntp", "-200"}, true},
    };
    std::uint64_t seed = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.channels << " ch " << c.rate << " Hz");
        const LoudFile file = loudFile(c.encoding, c.bits, c.channels, c.rate, 20.0, c.peakDb, seed++);
        const test::ScratchRun files(file.wav);
        std::vector<std::string> options{"-nlu", "-230", "-rep", files.path("r.json")};
        options.insert(options.end(), c.ceiling.begin(), c.ceiling.end());
        const test::ToolRun run = files.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json loudness = readJson(files.path("r.json"))["loudness"];
        const Ebur128Out out = ebur128OfFile(files.out);
        EXPECT_EQ(loudness["limited_by"].is_string(), c.limited);
        EXPECT_EQ(run.stderrText.find("True-peak ceiling: gain lowered from") != std::string::npos, c.limited);
        if (c.limited) {
            EXPECT_LE(out.truePeakDb, loudness["ceiling_dbtp"].get<double>() + 0.1);
            EXPECT_LT(out.integrated, -23.0);
        } else {
            EXPECT_NEAR(out.integrated, -23.0, 0.05);
        }
    }
}

#endif

}  // namespace
}  // namespace tambrelo
