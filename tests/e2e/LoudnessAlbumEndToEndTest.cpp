// Loudness albums of the built tool: -bat -alb -nlu against the meter's own
// programme figures over the merged histograms (and libebur128's loudness
// of the files together), the ceiling, the -nmg cap and silence deciding
// an album, -alb-from -nlu against the one-machine album, -bat -lu's figures
// per file and for an album, and a batch's -nlu outputs against single runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "level/kernels/LoudnessMeter.h"
#include "support/ReportCheck.h"
#include "support/RunTool.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"
#include "unit/LoudnessSignals.h"

#if TAMBRELO_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace tambrelo {
namespace {

using nlohmann::json;
using test::Bytes;
using test::runTool;
using test::ToolRun;
namespace fs = std::filesystem;

// A music-like 16-bit (or float) stereo file at peakDb; silence for a peak of -infinity.
struct LoudFile {
    SampleFormat format;
    std::vector<double> values;
    Bytes audio;
    Bytes wav;
};

LoudFile loudFile(double seconds, double peakDb, std::uint64_t seed, SampleEncoding encoding = SampleEncoding::Pcm,
                  std::uint16_t bits = 16) {
    LoudFile file;
    file.format = test::loudnessFormat(encoding, bits, 2, 48000);
    file.values = test::musicLike(2, 48000, seconds, seed);
    double peak = 0.0;
    for (const double v : file.values) peak = std::max(peak, std::abs(v));
    const double scale = std::isfinite(peakDb) ? std::pow(10.0, peakDb / 20.0) / peak : 0.0;
    for (double& v : file.values) v *= scale;
    file.audio = test::encoded(file.values, file.format);
    const test::FmtBody fmt{static_cast<std::uint16_t>(encoding == SampleEncoding::Float ? 3 : 1), 2, 48000, bits};
    file.wav = test::formatWav(fmt, file.audio);
    return file;
}

json readJson(const std::string& path) { return json::parse(test::readFile(path)); }

// The test's own album: each file's bytes through a meter, the histograms
// merged and gated once.
LoudnessFigures programmeOf(const std::vector<const LoudFile*>& files) {
    LoudnessHistogram blocks;
    LoudnessHistogram shortTerm;
    double truePeak = -INFINITY;
    for (const LoudFile* file : files) {
        LoudnessMeter meter(file->format, 3);
        meter.add(file->audio.data(), file->audio.size());
        const LoudnessMeter::Histograms histograms = meter.histograms();
        blocks.merge(histograms.blocks);
        shortTerm.merge(histograms.shortTerm);
        truePeak = std::max(truePeak, meter.figures().truePeakDbtp);
    }
    LoudnessFigures figures;
    gateFigures(blocks, shortTerm, figures);
    figures.truePeakDbtp = truePeak;
    return figures;
}

// The inputs under in/, a batch's outputs under out/, its report beside.
struct AlbumDir {
    test::ScratchDir dir;
    std::string in = dir.path("in");
    std::string out = dir.path("out");
    std::string report = dir.path("batch.json");
    std::vector<std::string> files;

    AlbumDir() { fs::create_directories(in); }
    void add(const std::string& name, const LoudFile& file) {
        files.push_back(in + "/" + name);
        test::writeFile(files.back(), file.wav);
    }
    ToolRun batch(const std::vector<std::string>& options) const {
        fs::remove_all(out);
        std::vector<std::string> args{"-bat", out};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-rep", report, "--"});
        args.insert(args.end(), files.begin(), files.end());
        return runTool(args);
    }
    json checkedReport() const {
        const test::SchemaCheck check = test::validateReport(report);
        EXPECT_TRUE(check.valid) << check.output;
        return readJson(report);
    }
};

// A quiet and a loud file: the album's integrated loudness is the programme
// of both, not the mean of the two files' figures nor the loudest one's.
// Far apart, the quiet file's blocks fall under the album's relative gate;
// nearer, and twice as long, they count by their number. Both files get
// the one gain, and each keeps its own figures.
TEST(LoudnessAlbum, AlbumIsTheMergedProgrammeNotTheMeanOfItsFiles) {
    for (const double quietPeakDb : {-30.0, -12.0}) {
        SCOPED_TRACE(quietPeakDb);
        const LoudFile quiet = loudFile(12.0, quietPeakDb, 3);
        const LoudFile loud = loudFile(quietPeakDb < -20.0 ? 12.0 : 6.0, -3.0, 4);
        AlbumDir dir;
        dir.add("quiet.wav", quiet);
        dir.add("loud.wav", loud);
        const ToolRun run = dir.batch({"-alb", "-nlu", "-230"});
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json report = dir.checkedReport();
        const json& album = report["album"];
        const LoudnessFigures expected = programmeOf({&quiet, &loud});
        ASSERT_TRUE(expected.integratedLufs);
        const double loudOwn = report["files"][1]["loudness"]["integrated_lufs"].get<double>();
        if (quietPeakDb > -20.0) {
            EXPECT_GT(std::abs(*expected.integratedLufs - loudOwn), 1.0);
        }
        EXPECT_EQ(album["mode"], "nlu");
        EXPECT_EQ(album["files"], 2);
        EXPECT_EQ(album["reason"], "normalized");
        EXPECT_NEAR(album["loudness"]["integrated_lufs"].get<double>(), *expected.integratedLufs, 1e-6);
        EXPECT_NEAR(album["loudness"]["range_lu"].get<double>(), *expected.rangeLu, 1e-6);
        EXPECT_NEAR(album["loudness"]["true_peak_dbtp"].get<double>(), expected.truePeakDbtp, 1e-6);
        const double ownMean = (report["files"][0]["loudness"]["integrated_lufs"].get<double>() +
                                report["files"][1]["loudness"]["integrated_lufs"].get<double>()) / 2.0;
        EXPECT_GT(std::abs(*expected.integratedLufs - ownMean), 0.3);
    #if TAMBRELO_HAVE_EBUR128
        // An independent meter's loudness of the two files as one programme.
        std::vector<ebur128_state*> states;
        for (const LoudFile* file : {&quiet, &loud}) {
            states.push_back(ebur128_init(2, 48000, EBUR128_MODE_I));
            ebur128_add_frames_double(states.back(), file->values.data(), file->values.size() / 2);
        }
        double theirs = 0.0;
        ASSERT_EQ(ebur128_loudness_global_multiple(states.data(), states.size(), &theirs), EBUR128_SUCCESS);
        for (ebur128_state* state : states) ebur128_destroy(&state);
        EXPECT_NEAR(album["loudness"]["integrated_lufs"].get<double>(), theirs, 0.02);
    #endif
        const double gainDb = -23.0 - *expected.integratedLufs;
        EXPECT_NEAR(album["gain_db"].get<double>(), gainDb, 1e-6);
        EXPECT_EQ(album["loudness"]["limited_by"], nullptr);
        for (const json& file : report["files"]) {
            EXPECT_EQ(file["gain"]["source"], "loudness");
            EXPECT_FLOAT_EQ(file["gain"]["factor"].get<float>(), static_cast<float>(std::pow(10.0, gainDb / 20.0)));
            EXPECT_EQ(file["exit"]["word"], "ok");
        }
        // The loud file's own figures, as a single run measures them.
        ASSERT_EQ(runTool({dir.files[1], dir.dir.path("unused.wav"), "-lu", "-rep", dir.dir.path("one.json")}).exitCode, 1);
        EXPECT_EQ(report["files"][1]["loudness"]["integrated_lufs"], readJson(dir.dir.path("one.json"))["loudness"]["integrated_lufs"]);
        EXPECT_EQ(test::countOf(run.stderrText, "Album loudness of 2 files: integrated "), 1u) << run.stderrText;
        EXPECT_EQ(test::countOf(run.stderrText, " dBTP " + dir.files[0] + "\n"), 1u) << run.stderrText;
        // The outputs are the inputs times the album's gain.
        const float factor = static_cast<float>(std::pow(10.0, gainDb / 20.0));
        const Bytes written = test::readFile(dir.out + "/quiet.wav");
        ASSERT_EQ(written.size(), quiet.wav.size());
        for (std::size_t i = 44; i + 1 < written.size(); i += 2 * 997) {
            const auto in = static_cast<std::int16_t>(quiet.wav[i] | quiet.wav[i + 1] << 8);
            const auto out = static_cast<std::int16_t>(written[i] | written[i + 1] << 8);
            EXPECT_NEAR(out, static_cast<double>(in) * factor, 1.0) << i;
        }
    }
}

// What lowers an album's gain, each as the album's figures decide it: the
// true-peak ceiling, the -nmg cap, and silence (no gated block: no gain,
// nothing written).
TEST(LoudnessAlbum, CeilingCapAndSilenceDecideForTheAlbum) {
    const LoudFile quiet = loudFile(8.0, -30.0, 5);
    const LoudFile loud = loudFile(8.0, -2.0, 6);
    const LoudFile silent = loudFile(8.0, -INFINITY, 7);
    const double albumPeak = programmeOf({&quiet, &loud}).truePeakDbtp;
    struct Case {
        std::vector<const LoudFile*> files;
        std::vector<std::string> options;
        const char* reason;
        json limitedBy;
        double gainDb;  // NAN: the ceiling minus the album's true peak
    };
    const std::vector<Case> cases{
        {{&quiet, &loud}, {"-alb", "-nlu", "-50", "-ntp", "-15"}, "normalized", "true-peak", NAN},
        {{&quiet, &quiet}, {"-alb", "-nlu", "-50", "-ntp", "0", "-nmg", "60"}, "normalized", "max-gain", 6.0},
        {{&silent, &silent}, {"-alb", "-nlu", "-230"}, "silent", nullptr, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        AlbumDir dir;
        for (std::size_t i = 0; i < c.files.size(); ++i) dir.add(std::to_string(i) + ".wav", *c.files[i]);
        const ToolRun run = dir.batch(c.options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json album = dir.checkedReport()["album"];
        EXPECT_EQ(album["reason"], c.reason);
        EXPECT_EQ(album["loudness"]["limited_by"], c.limitedBy);
        EXPECT_EQ(album["capped_by_max_gain"], c.limitedBy == "max-gain");
        const double gainDb = std::isnan(c.gainDb) ? -1.5 - albumPeak : c.gainDb;
        // The cap's gain in dB is that of its float factor.
        EXPECT_NEAR(album["gain_db"].get<double>(), gainDb, 1e-5);
        if (c.reason == std::string("silent")) {
            EXPECT_EQ(album["loudness"]["integrated_lufs"], nullptr);
            EXPECT_EQ(album["loudness"]["gain_db"], nullptr);
            EXPECT_FALSE(fs::exists(dir.out + "/0.wav"));
            EXPECT_NE(run.stderrText.find("silent, no gain"), std::string::npos) << run.stderrText;
            continue;
        }
        const json file = readJson(dir.report)["files"][0];
        // The cap is what -ndb 6.0 gives; the ceiling's gain is the gain itself.
        EXPECT_FLOAT_EQ(file["gain"]["factor"].get<float>(), static_cast<float>(std::pow(10.0, gainDb / 20.0)));
    }
}

// The map and the reduce: -lu reports made one by one give -alb-from the
// gain the one-machine album applies, to the tenth, under the same target,
// ceiling and cap; reports that cannot make a loudness album are refused.
TEST(LoudnessAlbum, AlbumFromReportsEqualsTheOneMachineAlbum) {
    AlbumDir dir;
    const std::vector<LoudFile> inputs{loudFile(10.0, -20.0, 8), loudFile(10.0, -4.0, 9), loudFile(6.0, -12.0, 10)};
    std::vector<std::string> reports;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        dir.add(std::to_string(i) + ".wav", inputs[i]);
        reports.push_back(dir.dir.path(std::to_string(i) + ".json"));
        ASSERT_EQ(runTool({dir.files[i], dir.dir.path("unused.wav"), "-lu", "-rep", reports[i]}).exitCode, 1);
    }
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"-nlu", "-230"}, {"-nlu", "-80", "-ntp", "-20"}, {"-nlu", "-100", "-nmg", "25"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> batchOptions{"-alb"};
        batchOptions.insert(batchOptions.end(), options.begin(), options.end());
        ASSERT_EQ(dir.batch(batchOptions).exitCode, 0);
        const double applied = dir.checkedReport()["album"]["gain_db"].get<double>();
        std::vector<std::string> args{"-alb-from"};
        args.insert(args.end(), reports.begin(), reports.end());
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun reduced = runTool(args);
        ASSERT_EQ(reduced.exitCode, 0) << reduced.stderrText;
        ASSERT_TRUE(reduced.stdoutText.starts_with("-ndb ")) << reduced.stdoutText;
        EXPECT_EQ(test::countOf(reduced.stdoutText, "\n"), 1u);
        EXPECT_NEAR(std::stod(reduced.stdoutText.substr(5)) / 10.0, applied, 0.05);
    }

    // A report without the histogram (-na), one stopped, one whose bins were
    // altered, and silence.
    ASSERT_EQ(runTool({dir.files[0], dir.dir.path("unused.wav"), "-na", "-rep", dir.dir.path("na.json")}).exitCode, 1);
    const auto rewritten = [&](const char* name, auto change) {
        json report = readJson(reports[1]);
        change(report);
        const std::string text = report.dump();
        test::writeFile(dir.dir.path(name), Bytes(text.begin(), text.end()));
        return dir.dir.path(name);
    };
    const std::string stopped = rewritten("stopped.json", [](json& r) { r["exit"]["word"] = "stopped-by-key"; });
    const std::string reversed = rewritten("reversed.json", [](json& r) {
        json& bins = r["loudness"]["histogram"]["blocks"];
        std::reverse(bins.begin(), bins.end());
    });
    test::writeFile(dir.dir.path("silent.wav"), loudFile(5.0, -INFINITY, 1).wav);
    ASSERT_EQ(runTool({dir.dir.path("silent.wav"), dir.dir.path("unused.wav"), "-lu", "-rep", dir.dir.path("silent.json")}).exitCode, 1);
    const struct {
        std::vector<std::string> words;
        int exitCode;
        std::string says;
    } refused[] = {
        {{dir.dir.path("na.json"), reports[1]}, 2, "no loudness histogram"},
        {{reports[0], stopped}, 2, "stopped"},
        {{reports[0], reversed}, 2, "no loudness histogram"},
        {{dir.dir.path("silent.json"), dir.dir.path("silent.json")}, 1, "Nothing to do. Exiting."},
    };
    for (const auto& row : refused) {
        std::vector<std::string> words{"-alb-from"};
        words.insert(words.end(), row.words.begin(), row.words.end());
        words.insert(words.end(), {"-nlu", "-230"});
        const ToolRun run = runTool(words);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.says;
        EXPECT_NE(run.stderrText.find(row.says), std::string::npos) << run.stderrText;
        EXPECT_TRUE(run.stdoutText.empty()) << run.stdoutText;
    }
}

// -bat -lu measures each file as a single -lu run does and writes nothing;
// with -alb it adds the album's figures.
TEST(LoudnessAlbum, BatchLoudnessMeasuresEachFileAndTheAlbum) {
    const LoudFile a = loudFile(8.0, -25.0, 11);
    const LoudFile b = loudFile(8.0, -6.0, 12);
    AlbumDir dir;
    dir.add("a.wav", a);
    dir.add("b.wav", b);
    for (const bool album : {false, true}) {
        SCOPED_TRACE(album);
        const ToolRun run = dir.batch(album ? std::vector<std::string>{"-alb", "-lu"} : std::vector<std::string>{"-lu"});
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json report = dir.checkedReport();
        EXPECT_FALSE(fs::exists(dir.out + "/a.wav"));
        for (std::size_t i = 0; i < 2; ++i) {
            const json& file = report["files"][i];
            EXPECT_EQ(file["exit"]["word"], "nothing-to-do");
            ASSERT_EQ(runTool({dir.files[i], dir.dir.path("unused.wav"), "-lu", "-rep", dir.dir.path("one.json")}).exitCode, 1);
            EXPECT_EQ(file["loudness"], readJson(dir.dir.path("one.json"))["loudness"]);
        }
        if (!album) {
            EXPECT_EQ(report["album"], nullptr);
            // Off a terminal, each file's plain line carries its loudness line.
            for (const std::string& path : dir.files) {
                EXPECT_NE(run.stderrText.find("nothing-to-do " + path + ": Loudness: integrated "), std::string::npos)
                    << run.stderrText;
            }
            continue;
        }
        const LoudnessFigures expected = programmeOf({&a, &b});
        EXPECT_EQ(report["album"]["mode"], "lu");
        EXPECT_EQ(report["album"]["reason"], "measured");
        EXPECT_NEAR(report["album"]["loudness"]["integrated_lufs"].get<double>(), *expected.integratedLufs, 1e-6);
        EXPECT_EQ(report["album"]["loudness"]["gain_db"], nullptr);
        EXPECT_NE(run.stderrText.find("Album loudness of 2 files"), std::string::npos) << run.stderrText;
    }
}

// Without -alb each file of a -nlu batch is normalized by its own loudness,
// byte for byte as its single run, over 16-bit, 24-bit and float inputs.
TEST(LoudnessAlbum, BatchOutputsWithoutAlbumEqualSingleRuns) {
    AlbumDir dir;
    dir.add("s16.wav", loudFile(6.0, -18.0, 13));
    dir.add("s24.wav", loudFile(6.0, -9.0, 14, SampleEncoding::Pcm, 24));
    dir.add("f32.wav", loudFile(6.0, -1.0, 15, SampleEncoding::Float, 32));
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"-nlu", "-160"}, {"-nlu", "-230", "-ntp", "-30", "-ctl", "100"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const ToolRun run = dir.batch(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        for (const std::string& file : dir.files) {
            std::vector<std::string> args{file, dir.dir.path("single.wav")};
            args.insert(args.end(), options.begin(), options.end());
            ASSERT_EQ(runTool(args).exitCode, 0);
            EXPECT_EQ(test::readFile(dir.out + "/" + fs::path(file).filename().string()),
                      test::readFile(dir.dir.path("single.wav")))
                << file;
        }
    }
}

}  // namespace
}  // namespace tambrelo
