// The run report of the built tool, one run per way out: every report is
// parsed, validated against the schema by an independent validator, and its
// figures compared with what the test computes from the samples it wrote.
// A report never changes the audio, the status line or the exit code, so
// each run is also compared with the same run without -rep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Fixtures.h"
#include "support/ReportCheck.h"
#include "support/SampleBytes.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

using nlohmann::json;

// A 3-part file (-bs 40000: 10,000 frames a part) with planted peaks: the
// left channel's 20000 first at frame 15000 (as -20000) and again at 24000,
// the right channel's 25000 only at frame 3.
constexpr std::size_t frameCount = 25000;
// With 4 bytes a frame, -bs 40000 splits the 25,000 frames into parts of 10,000, 10,000 and 5,000,
// so the last part is shorter than the others and its size is checked on its own.
constexpr std::size_t partFrames = 10000;
const std::vector<std::string> threeParts = {"-bs", "40000"};

// The planted frames fall in different parts: 3 in the first, 15000 in the second, 24000 in the
// third. The tie at level 20000 therefore crosses a part boundary, and an analysis that restarted
// its peak for each part would name the wrong frame. The later assertions use these numbers
// directly, so a change here has to be carried into them.
std::vector<Frame> plantedFrames() {
    std::vector<Frame> frames = toneFrames(frameCount, 12000, 5);
    frames[15000].left = -20000;
    frames[24000].left = 20000;
    frames[3].right = 25000;
    return frames;
}

std::vector<std::int16_t> channel(const std::vector<Frame>& frames, int which) {
    std::vector<std::int16_t> samples;
    for (const Frame& f : frames) samples.push_back(which == 0 ? f.left : f.right);
    return samples;
}

// The sample comes in as 32 bits so that -32768, which has no positive counterpart in 16 bits,
// still gives 32768.
std::uint32_t levelOf(std::int32_t s) { return static_cast<std::uint32_t>(s < 0 ? -s : s); }

// The run's reference for a budget: the largest part reference.
std::uint32_t runReference(const std::vector<Frame>& frames, std::size_t framesPerPart, std::uint32_t maxClips) {
    // Each part is scanned alone and gets the whole budget, with left and right samples mixed in
    // one list, so both channels draw on the same allowance. One scan over the whole file could
    // give another result, as the budget would then be shared by all parts.
    std::uint32_t reference = 0;
    for (std::size_t start = 0; start < frames.size(); start += framesPerPart) {
        std::vector<std::int16_t> samples;
        // The upper bound is cut to the file's length for the short last part: from 20,000 it ends
        // at 25,000, not 30,000.
        for (std::size_t i = start; i < std::min(frames.size(), start + framesPerPart); ++i) {
            samples.push_back(frames[i].left);
            samples.push_back(frames[i].right);
        }
        reference = std::max(reference, referenceByScan(samples, maxClips));
    }
    return reference;
}

// Samples whose exact product with the gain, truncated, leaves 16 bits.
std::uint64_t clampedByFloatGain(const std::vector<std::int16_t>& samples, float gain) {
    std::uint64_t count = 0;
    for (const std::int16_t s : samples) {
        // The product is exact in a double: 16 bits times the 24 significant bits of a float fit
        // into its 53.
        const double product = s * static_cast<double>(gain);
        // The limits are uneven because truncation goes towards zero: 32767.9 becomes 32767 and
        // still fits, as does -32768.9, which becomes -32768. Only from 32768.0 upwards or
        // -32769.0 downwards is a sample out of range.
        count += (product >= 32768.0 || product <= -32769.0) ? 1U : 0U;
    }
    return count;
}

// The raw text is kept beside the parsed report so that a failed check can print what the tool
// really wrote.
struct ReportRun {
    ToolRun run;
    json report;
    std::string reportText;
};

// GoogleTest builds a new fixture for each test, so every test starts in its own scratch folder.
// The paths are initialized from dir, which therefore has to stay declared before them. Tests may
// point in and out elsewhere, and both run helpers pick up the new values, except that
// runWithReport takes its input and output from the words it is given.
class Report : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string in = dir.path("in.wav");
    std::string out = dir.path("out.wav");
    std::string reportPath = dir.path("r.json");

    // The planted file is the default input; a test that needs another one overwrites or renames
    // it before its first run.
    void SetUp() override { writeFile(in, canonicalWav(plantedFrames())); }

    // Runs with -rep FILE; the report must be there and pass the schema.
    ReportRun runWithReport(std::vector<std::string> args, const RunOptions& options = {}) {
        // The list is a copy, so the caller's words stay free of -rep. The option goes last, which
        // is why a test can expect the report path at the end of argv.
        args.push_back("-rep");
        args.push_back(reportPath);
        ReportRun result;
        result.run = runTool(args, options);
        const Bytes bytes = readFile(reportPath);
        result.reportText.assign(bytes.begin(), bytes.end());
        // The checks here are the non-fatal kind because the fatal ones need a function that
        // returns void. After a failure the method goes on and still returns what it has.
        const SchemaCheck check = validateReport(reportPath);
        EXPECT_TRUE(check.valid) << check.output << result.reportText;
        // With exceptions switched off, broken JSON gives a discarded value instead of a throw, so
        // the failure shows the text and not just a parser error.
        result.report = json::parse(result.reportText, nullptr, false);
        EXPECT_FALSE(result.report.is_discarded()) << result.reportText;
        return result;
    }

    // The same run with and without the report: same exit code, same
    // standard error, same output bytes (or the same absence of one).
    ReportRun runAndCompare(const std::vector<std::string>& words) {
        // The run without the report goes first and sets the standard; the second run gets the
        // same words plus -rep.
        std::vector<std::string> plain = {in, out};
        plain.insert(plain.end(), words.begin(), words.end());
        const ToolRun without = runTool(plain);
        struct stat info {};
        // Only a regular file counts as output. The path may also be a device such as /dev/full,
        // which must be neither read as the result nor removed.
        const bool hadOutput = stat(out.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        const Bytes plainOutput = hadOutput ? readFile(out) : Bytes{};
        // Removing the first output makes the second run produce its own; a file left over from
        // the first would otherwise pass the comparison.
        if (hadOutput) unlink(out.c_str());
        ReportRun with = runWithReport(plain);
        EXPECT_EQ(with.run.exitCode, without.exitCode);
        EXPECT_EQ(with.run.stderrText, without.stderrText);
        // The report goes to a file here, so standard output has to stay empty.
        EXPECT_TRUE(with.run.stdoutText.empty());
        if (hadOutput || !fileExists(out)) {
            EXPECT_EQ(fileExists(out), hadOutput);
        }
        if (hadOutput) {
            EXPECT_EQ(readFile(out), plainOutput);
        }
        return with;
    }
};

// Code and word are checked as a pair because the code alone is not unique: 1 stands for both
// nothing-to-do and input-open, and 0 for both ok and stopped-by-key.
void expectExit(const json& report, int code, const std::string& word) {
    EXPECT_EQ(report["exit"]["code"], code);
    EXPECT_EQ(report["exit"]["word"], word);
}

// The sections a run of the planted file always fills.
void expectInputAndPlan(const json& report, const std::string& in) {
    EXPECT_EQ(report["input"]["path"], in);
    // The hex form is filled only for a path that is not valid UTF-8, so a plain path leaves it
    // null.
    EXPECT_TRUE(report["input"]["path_hex"].is_null());
    // The 44 header bytes and 25,000 frames of 4 bytes make 100,044 bytes; the audio alone is
    // 100,000.
    EXPECT_EQ(report["input"]["file_size"], 44 + 4 * frameCount);
    EXPECT_EQ(report["input"]["header"]["audio_start"], 44);
    EXPECT_EQ(report["input"]["header"]["audio_length"], 4 * frameCount);
    EXPECT_EQ(report["input"]["header"]["data_size_field"], 4 * frameCount);
    EXPECT_TRUE(report["input"]["header"]["too_short_bytes"].is_null());
    EXPECT_EQ(report["format"]["frames"], frameCount);
    EXPECT_EQ(report["format"]["channels"], 2);
    EXPECT_EQ(report["format"]["rate"], 44100);
    EXPECT_EQ(report["plan"]["part_bytes"], 4 * partFrames);
    EXPECT_EQ(report["plan"]["parts"], 3);
    // What remains after two full parts is 5,000 frames, or 20,000 bytes.
    EXPECT_EQ(report["plan"]["last_part_bytes"], 4 * (frameCount - 2 * partFrames));
}

// The analysis runs but no output follows, so the tool ends with code 1 while the report still has
// its analysis section filled. That makes this the test for the bare analysis figures, with gain,
// trim, output and processing time all null.
TEST_F(Report, AnalyzeOnlyGivesPeaksTheirFramesAndTheClipBudgets) {
    const ReportRun r = runAndCompare({"-na", "-bs", "40000"});
    const json& report = r.report;
    expectExit(report, 1, "nothing-to-do");
    EXPECT_EQ(report["exit"]["message"], "Nothing to do. Exiting.");
    EXPECT_EQ(report["argv"].back(), reportPath);
    expectInputAndPlan(report, in);
    const std::vector<Frame> frames = plantedFrames();
    const json& analysis = report["analysis"];
    ASSERT_TRUE(analysis.is_object());
    EXPECT_EQ(analysis["parts_analyzed"], 3);
    EXPECT_EQ(analysis["stop"], "none");
    EXPECT_EQ(analysis["channels"][0]["peak"], 20000);
    // Level 20000 occurs twice, first as a negative sample and then as a positive one. The sign
    // plays no part and the earlier frame wins.
    EXPECT_EQ(analysis["channels"][0]["first_frame"], 15000);
    EXPECT_EQ(analysis["channels"][1]["peak"], 25000);
    EXPECT_EQ(analysis["channels"][1]["first_frame"], 3);
    // 25000 / 32768 is about 0.763, which gives about -2.35 dB. A tolerance is used because the
    // logarithm may differ in its last digits.
    EXPECT_NEAR(analysis["channels"][1]["peak_dbfs"].get<double>(), 20 * std::log10(25000.0 / 32768), 1e-9);
    // The reference is one above the positive peak of 25000. With a gain of 32768 / 25001 the peak
    // lands at about 32766.7, so it stays inside 16 bits.
    EXPECT_EQ(analysis["reference_level"], 25001);
    EXPECT_EQ(analysis["reason"], "normalized");
    // The expected gain is rounded to float first and then widened, as the report holds the
    // float's value. Comparing with the unrounded quotient would fail on equality.
    EXPECT_EQ(analysis["gain"]["float_gain"].get<double>(), static_cast<double>(static_cast<float>(32768.0 / 25001)));
    // Whole-number division: 133849088 / 25001 is 5353, with the remainder dropped.
    EXPECT_EQ(analysis["gain"]["fixed_gain"], 133849088U / 25001U);
    // The order matters, as the report's entries are matched by index; the next test relies on
    // entry 2 being the budget of 10.
    const std::uint32_t budgets[] = {0, 1, 10, 100, 1000};
    ASSERT_EQ(analysis["clip_budget"].size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint32_t reference = runReference(frames, partFrames, budgets[i]);
        EXPECT_EQ(analysis["clip_budget"][i]["clips"], budgets[i]);
        EXPECT_EQ(analysis["clip_budget"][i]["reference_level"], reference) << budgets[i];
        EXPECT_NEAR(analysis["clip_budget"][i]["gain_db"].get<double>(), 20 * std::log10(32768.0 / reference), 1e-9);
    }
    for (const char* key : {"gain", "trim", "output"}) EXPECT_TRUE(report[key].is_null()) << key;
    EXPECT_EQ(report["time"]["analysis"]["bytes"], 4 * frameCount);
    EXPECT_TRUE(report["time"]["processing"].is_null());
}

// The reference comes from the test's own scan with a budget of 10, and the gain from that
// reference. The clamped counts are then worked out sample by sample for each channel, so the
// report is checked against figures that do not come from the tool.
TEST_F(Report, NormalizeWithAClipBudgetCountsTheClampedSamples) {
    const ReportRun r = runAndCompare({"-nr", "-ncl", "10", "-bs", "40000"});
    const json& report = r.report;
    expectExit(report, 0, "ok");
    EXPECT_TRUE(report["exit"]["message"].is_null());
    const std::vector<Frame> frames = plantedFrames();
    const std::uint32_t reference = runReference(frames, partFrames, 10);
    EXPECT_EQ(report["analysis"]["reference_level"], reference);
    EXPECT_EQ(report["analysis"]["max_clips"], 10);
    EXPECT_EQ(report["analysis"]["clip_budget"][2]["reference_level"], reference);
    const float gain = static_cast<float>(32768.0 / reference);
    const json& applied = report["gain"];
    EXPECT_EQ(applied["source"], "analysis");
    EXPECT_EQ(applied["arithmetic"], "float");
    EXPECT_EQ(applied["factor"].get<double>(), static_cast<double>(gain));
    // The decibels are taken from the rounded float factor, not from the quotient before rounding.
    EXPECT_NEAR(applied["db"].get<double>(), 20 * std::log10(static_cast<double>(gain)), 1e-9);
    const std::uint64_t leftClamped = clampedByFloatGain(channel(frames, 0), gain);
    const std::uint64_t rightClamped = clampedByFloatGain(channel(frames, 1), gain);
    // Guards the test itself: if the budget let nothing clip, the comparison below would only
    // match zeros.
    EXPECT_GT(leftClamped + rightClamped, 0U);
    EXPECT_EQ(applied["clamped"], json::array({leftClamped, rightClamped}));
    EXPECT_TRUE(report["trim"].is_null());
    const json& output = report["output"];
    EXPECT_EQ(output["path"], out);
    EXPECT_EQ(output["frames"], frameCount);
    EXPECT_EQ(output["bytes_written"], readFile(out).size());
    EXPECT_EQ(output["complete"], true);
    EXPECT_EQ(output["header_form"], "44-byte");
    // A finished output is first written under a hidden name and then renamed to its path. The
    // other values tested in this file are direct for a device and none for a run that gave its
    // output up.
    EXPECT_EQ(output["written"], "renamed");
    EXPECT_EQ(output["at_path"], true);
    EXPECT_EQ(report["time"]["processing"]["bytes"], 4 * frameCount);
}

// The reference is again 25001, and the integer gain is a whole number of 4096ths. The constant
// 133849088 is 32678 * 4096, which ties the fixed gain to the target level checked last.
TEST_F(Report, IntegerNormalizeReportsItsTarget) {
    const ReportRun r = runAndCompare({"-nri"});
    const json& applied = r.report["gain"];
    EXPECT_EQ(applied["arithmetic"], "integer");
    EXPECT_EQ(applied["fixed_gain"], 133849088U / 25001U);
    // The inner division has to stay in whole numbers: 5353 / 4096.0 is about 1.3069. Done in
    // floating point, it would keep a fraction that the fixed gain does not have.
    EXPECT_EQ(applied["factor"].get<double>(), (133849088U / 25001U) / 4096.0);
    EXPECT_EQ(applied["target_level"], 32678);
}

// A gain given on the command line needs no analysis pass, so both the analysis section and its
// time are null. The trim figures are worked out again here from the planted frames and compared
// with the report and the output's length.
TEST_F(Report, FixedGainAndTrimGiveTheFramesCut) {
    const ReportRun r = runAndCompare({"-ndb", "30", "-ctl", "100"});
    const json& report = r.report;
    expectExit(report, 0, "ok");
    EXPECT_TRUE(report["analysis"].is_null());
    EXPECT_TRUE(report["time"]["analysis"].is_null());
    // The option counts tenths of a decibel, so 30 is 3 dB and the usual divisor of 20 becomes
    // 200: 10 to the power 0.15 is about 1.4125.
    const float gain = static_cast<float>(std::pow(10.0, 30 / 200.0));
    EXPECT_EQ(report["gain"]["source"], "fixed-db");
    EXPECT_EQ(report["gain"]["tenths_db"], 30);
    EXPECT_EQ(report["gain"]["factor"].get<double>(), static_cast<double>(gain));
    EXPECT_TRUE(report["gain"]["target_level"].is_null());
    // The trim looks at the samples after the gain: the first loud frame
    // starts the output, and one quiet frame is kept behind the last loud one.
    const std::vector<Frame> frames = plantedFrames();
    // Truncates and then limits to 16 bits. The planted 25000 becomes about 35313 and is held at
    // 32767.
    const auto gained = [gain](std::int16_t s) {
        const double product = s * static_cast<double>(gain);
        return static_cast<std::int32_t>(std::clamp(std::trunc(product), -32768.0, 32767.0));
    };
    // The frame count serves as the mark for no loud frame found; the assertion after the loop
    // stops the test in that case, before the end cut is computed from a meaningless last.
    std::size_t first = frames.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // One loud channel is enough to make the frame loud. The comparison is strict, so a level
        // of exactly 100 still counts as quiet.
        if (std::max(levelOf(gained(frames[i].left)), levelOf(gained(frames[i].right))) > 100) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, frames.size());
    // The kept range ends at last + 1. If the last loud frame were 24990, frame 24991 would stay
    // and 25000 - 24992 = 8 frames would go. If the loud frame is the very last one there is
    // nothing behind it to cut, and the subtraction, which is unsigned, would wrap below zero.
    const std::size_t endCut = last + 1 < frames.size() ? frames.size() - (last + 2) : 0;
    const json& trim = report["trim"];
    EXPECT_EQ(trim["cut_level"], 100);
    EXPECT_EQ(trim["start_frames"], first);
    EXPECT_EQ(trim["end_frames"], endCut);
    EXPECT_EQ(trim["start_seconds"].get<double>(), static_cast<double>(first) / 44100);
    EXPECT_EQ(report["output"]["frames"], frames.size() - first - endCut);
    EXPECT_EQ(report["output"]["bytes_written"], readFile(out).size());
    EXPECT_EQ(trim["keep_ms"], 0);
    EXPECT_EQ(trim["all_quiet"], false);
}

TEST_F(Report, TrimMarginAndAllQuietAudio) {
    // A margin of 10 ms at 44100 Hz keeps 441 quiet frames before the first loud one.
    writeFile(in, canonicalWav(toneFrames(20000, 12000, 5)));
    // The same file is trimmed without and with a margin, and the two reports are compared with
    // each other, so the test needs no figure for where the tone becomes loud.
    const ReportRun plain = runAndCompare({"-ctl", "100"});
    const ReportRun margin = runAndCompare({"-ctl", "100", "-ctk", "10"});
    EXPECT_EQ(margin.report["trim"]["keep_ms"], 10);
    // The difference is exactly 441 only while the run without a margin cuts at least that many
    // frames at the start. An input that is loud sooner would break this check.
    EXPECT_EQ(margin.report["trim"]["start_frames"].get<std::uint64_t>() + 441,
              plain.report["trim"]["start_frames"].get<std::uint64_t>());
    // Whatever the margin, the frames cut and the frames written make up the audio.
    for (const json* report : {&plain.report, &margin.report}) {
        // The values are taken out as integers first because JSON values cannot be added.
        EXPECT_EQ((*report)["trim"]["start_frames"].get<std::uint64_t>() +
                      (*report)["trim"]["end_frames"].get<std::uint64_t>() +
                      (*report)["output"]["frames"].get<std::uint64_t>(),
                  20000U);
    }
    // The margin applies behind the last loud frame too, so fewer frames are cut at the end.
    EXPECT_LT(margin.report["trim"]["end_frames"].get<std::uint64_t>(),
              plain.report["trim"]["end_frames"].get<std::uint64_t>());
    // Nothing loud: one frame stays.
    writeFile(in, canonicalWav(std::vector<Frame>(3000, Frame{5, -5})));
    // Level 5 never passes the cut level of 100. Of the 3,000 frames 2,999 are cut; how they
    // divide between start and end is left open, and only their sum is checked.
    const ReportRun quiet = runAndCompare({"-ctl", "100"});
    EXPECT_EQ(quiet.report["trim"]["all_quiet"], true);
    EXPECT_EQ(quiet.report["output"]["frames"], 1);
    EXPECT_EQ(quiet.report["trim"]["start_frames"].get<std::uint64_t>() +
                  quiet.report["trim"]["end_frames"].get<std::uint64_t>(),
              2999U);
}

// The first part alone decides this run. Without the raised sample its reference would be 25001,
// from the planted 25000, and below the limit of 30000; with it the reference is 32767 + 1. The
// swap gives the run something to write once normalization has dropped out.
TEST_F(Report, LoudEnoughStopsAtTheSignLimit) {
    std::vector<Frame> frames = plantedFrames();
    frames[100].left = 32767;  // part 1 reaches 32768 >= 30000
    writeFile(in, canonicalWav(frames));
    const ReportRun r = runAndCompare({"-nr", "-sw", "-bs", "40000"});
    const json& report = r.report;
    expectExit(report, 0, "ok");
    EXPECT_EQ(report["analysis"]["reason"], "loud-enough");
    // 32768 is the highest level a 16-bit sample can reach, so the remaining parts cannot raise
    // the reference and are not read for analysis.
    EXPECT_EQ(report["analysis"]["stop"], "sign-limit");
    EXPECT_EQ(report["analysis"]["parts_analyzed"], 1);
    EXPECT_EQ(report["analysis"]["reference_level"], 32768);
    EXPECT_TRUE(report["analysis"]["gain"].is_null());
    // Normalization is off, so the swap runs without a gain.
    EXPECT_TRUE(report["gain"].is_null());
    // The early stop concerns the analysis only: the output still has all 25,000 frames, not just
    // those of the analyzed part.
    EXPECT_EQ(report["output"]["frames"], frameCount);
}

TEST_F(Report, SilentFileShowsTheStatusLinesQuirkBesideTheTruePeak) {
    writeFile(in, canonicalWav(std::vector<Frame>(3000, Frame{0, 0})));
    const ReportRun r = runAndCompare({"-nr"});
    const json& analysis = r.report["analysis"];
    EXPECT_EQ(analysis["reason"], "silent");
    EXPECT_EQ(analysis["peak"], 0);
    // Zero has no finite logarithm, so the decibel figure is null, as is the frame of a peak that
    // never occurred.
    EXPECT_TRUE(analysis["peak_dbfs"].is_null());
    for (const json& c : analysis["channels"]) {
        EXPECT_EQ(c["peak"], 0);
        EXPECT_TRUE(c["first_frame"].is_null());
    }
    // The same rule of peak plus one gives 1 for silence, which keeps the division for the gain
    // defined: 32768 / 1 is the factor expected below.
    EXPECT_EQ(analysis["reference_level"], 1);
    // The status line shows a silent part's peak as 32768: +90.3 dB.
    EXPECT_EQ(analysis["status_line"]["peak_level"], 32768);
    EXPECT_NEAR(analysis["status_line"]["maxclip_db"].get<double>(), 90.309, 1e-3);
    EXPECT_EQ(r.report["gain"]["factor"].get<double>(), 32768.0);
    // Zero times any gain stays zero, so even a factor of 32768 clamps nothing.
    EXPECT_EQ(r.report["gain"]["clamped"], json::array({0, 0}));
}

TEST_F(Report, HeaderFindingsCarryTheCheckWordsAndTheRepairsSaid) {
    struct Case {
        const char* what;
        Bytes file;
        bool chunkWalk;
        std::vector<std::string> codes;  // the findings' check words, in order
        std::uint32_t rate;              // the format's: as declared, or 44100 when none was read
    };
    // 2,000 stereo frames are 8,000 bytes, from which the RF64 sizes below follow. That file has
    // 80 bytes before the audio; its overall size field leaves out the first 8 bytes and is
    // therefore 72 + 8,000.
    const Bytes audio = frameBytes(toneFrames(2000, 9000, 2));
    // RF64: placeholders in the 32-bit sizes, the true ones in ds64.
    const Bytes rf64 = WavBytes()
                           .raw("RF64").u32(0xFFFFFFFF).raw("WAVE").raw("ds64").u32(28)
                           .u32(static_cast<std::uint32_t>(72 + audio.size())).u32(0)
                           .u32(static_cast<std::uint32_t>(audio.size())).u32(0)
                           .u32(2000).u32(0).u32(0)
                           .fmt().raw("data").u32(0xFFFFFFFF).raw(audio)
                           .bytes();
    // The names are more than labels: the checks below compare them with "rf64" to choose the
    // expected flag and the first chunk, so renaming that case changes what is expected.
    const std::vector<Case> cases = {
        {"canonical", WavBytes().riff().fmt().data(audio).bytes(), true, {}, 44100},
        {"rf64", rf64, true, {}, 44100},
        {"mono", WavBytes().riff().fmt(1, 22050, 16).chunk("LIST", 7).data(audio).bytes(), true, {}, 22050},
        {"data size past the end", WavBytes().riff().fmt().dataWithSize(audio, 900000).bytes(), true,
         {"data-past-end"}, 44100},
        {"no data tag", WavBytes().riff().fmt().raw(audio).bytes(), false, {"damaged-header"}, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(in, c.file);
        const ReportRun r = runAndCompare({"-df"});
        const json& header = r.report["input"]["header"];
        EXPECT_EQ(header["chunk_walk"], c.chunkWalk);
        // The two flags exclude each other: either the walk over the chunks found the audio or the
        // fallback did.
        EXPECT_EQ(header["fallback"], !c.chunkWalk);
        EXPECT_EQ(r.report["format"]["rate"], c.rate);
        std::vector<std::string> codes;
        for (const json& finding : header["findings"]) {
            codes.push_back(finding["code"]);
            EXPECT_FALSE(finding["text"].get<std::string>().empty());
        }
        // Compares the whole list, so an extra, missing or reordered finding fails, and a sound
        // header must give none.
        EXPECT_EQ(codes, c.codes);
        // A repair the run makes is said, in the finding's words.
        for (const json& finding : header["findings"]) {
            // The warning on standard error is looked for only with this finding; the other codes
            // are checked in the report alone.
            if (finding["code"] == "data-past-end") {
                EXPECT_NE(r.run.stderrText.find("Warning! " + finding["text"].get<std::string>() + "!"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(header["rf64"], std::string(c.what) == "rf64");
        if (c.chunkWalk) {
            EXPECT_EQ(header["declared_format"]["channels"], r.report["format"]["channels"]);
            // The walk's chunks, each at its offset: "fmt " at 12, "data" last.
            ASSERT_GE(header["chunks"].size(), 2U);
            EXPECT_EQ(header["chunks"][0]["id"], std::string(c.what) == "rf64" ? "ds64" : "fmt ");
            // Offsets point at a chunk's 4-byte name. The first chunk follows the 12 bytes of
            // RIFF, size and WAVE.
            EXPECT_EQ(header["chunks"][0]["offset"], 12);
            EXPECT_EQ(header["chunks"].back()["id"], "data");
            // Name and size take 8 bytes, so the audio starts that far behind the data chunk's
            // offset.
            EXPECT_EQ(header["chunks"].back()["offset"].get<std::int64_t>() + 8, header["audio_start"].get<std::int64_t>());
        }
    }
}

// Each case plants its peaks at known frames over a quiet filler and expects them scaled to 16
// bits, whatever the sample width. The expected peaks are exact in binary, which is why they can
// be compared for equality.
TEST_F(Report, EveryFormatHasItsFiguresInSixteenBitUnits) {
    // 24-bit stereo, 6-channel 16-bit and 32-bit float, each with a planted
    // peak per channel that the test knows in 16-bit units.
    struct Case {
        const char* what;
        FmtBody fmt;
        Bytes audio;
        std::vector<double> peaks;             // per channel, 16-bit units
        std::vector<std::uint64_t> firstFrames;
        const char* headerForm;
    };
    // Samples are interleaved, so the index is channels * frame + channel. The filler of 256 is
    // one 16-bit unit, as a 24-bit value holds 256 steps for each.
    std::vector<std::int64_t> values24(2 * 3000, 256);
    values24[2 * 700] = -4194304;      // left: 2^22 = 16384 units
    values24[2 * 900 + 1] = 2097152;   // right: 8192 units
    values24[2 * 950 + 1] = -2097152;  // the same level later
    std::vector<std::int64_t> values6(6 * 2000, 3);
    // Channel c gets 1000 * (c + 1) at frame 100 * c + 5: the first has 1000 at frame 5, the sixth
    // 6000 at frame 505. Different levels and frames for each channel make a mix-up visible.
    for (std::size_t c = 0; c < 6; ++c) values6[6 * (100 * c + 5) + c] = static_cast<std::int64_t>(1000 * (c + 1));
    std::vector<double> valuesFloat(2 * 2000, 0.001);
    valuesFloat[2 * 10] = -0.75;
    // The right channel's peak sits in the very last frame, so an analysis that ended one frame
    // early would miss it.
    valuesFloat[2 * 1999 + 1] = 0.5;
    const std::vector<Case> cases = {
        {"24-bit stereo", FmtBody{1, 2, 48000, 24}, intSamples(values24, 24), {16384, 8192}, {700, 900}, "extensible"},
        {"6-channel 16-bit", FmtBody{1, 6, 44100, 16}, intSamples(values6, 16),
         {1000, 2000, 3000, 4000, 5000, 6000}, {5, 105, 205, 305, 405, 505}, "extensible"},
        {"32-bit float", FmtBody{3, 2, 44100, 32}, floatSamples(valuesFloat, 32), {0.75 * 32768, 0.5 * 32768},
         {10, 1999}, "float-fact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(in, formatWav(c.fmt, c.audio));
        const ReportRun r = runAndCompare({"-nr"});
        expectExit(r.report, 0, "ok");
        const json& format = r.report["format"];
        EXPECT_EQ(format["encoding"], c.fmt.tag == 3 ? "float" : "pcm");
        EXPECT_EQ(format["bits"], c.fmt.bits);
        EXPECT_EQ(format["channels"], c.fmt.channels);
        EXPECT_EQ(format["rate"], c.fmt.rate);
        // For the three cases this gives 6, 12 and 8 bytes a frame.
        EXPECT_EQ(format["block_align"], c.fmt.channels * c.fmt.bits / 8);
        EXPECT_EQ(format["frames"], c.audio.size() / static_cast<std::size_t>(c.fmt.channels * c.fmt.bits / 8));
        const json& channels = r.report["analysis"]["channels"];
        ASSERT_EQ(channels.size(), c.peaks.size());
        for (std::size_t i = 0; i < c.peaks.size(); ++i) {
            EXPECT_EQ(channels[i]["peak"].get<double>(), c.peaks[i]) << "channel " << i;
            EXPECT_EQ(channels[i]["first_frame"], c.firstFrames[i]) << "channel " << i;
        }
        EXPECT_EQ(r.report["gain"]["clamped"].size(), c.peaks.size());
        EXPECT_EQ(r.report["output"]["header_form"], c.headerForm);
        const Bytes output = readFile(out);
        EXPECT_EQ(r.report["output"]["bytes_written"], output.size());
        // Everything but the audio is header here. That holds because the run trims nothing, keeps
        // no further chunks and each case has an even number of audio bytes, so there is no pad
        // byte.
        EXPECT_EQ(r.report["output"]["header_bytes"], output.size() - c.audio.size());
    }
}

// The output's figures against the file itself: bytes_written is its
// length, header_bytes where a walk over its chunks finds the audio, and
// header_form the form of its format chunk, whatever kept chunks stand
// before or after the audio and with the pad byte of an odd amount of it.
TEST_F(Report, OutputFiguresMatchTheFileAndAWalkOverItsChunks) {
    const Bytes list = fixtures::infoList(std::string(600, 'c'));
    struct Case {
        const char* what;
        Bytes input;
        std::vector<std::string> options;
        std::string headerForm;
    };
    const Bytes stereo = intSamples(std::vector<std::int64_t>(2 * 500, 1000), 16);
    // 501 samples of 3 bytes are 1,503 bytes, an odd amount that needs a pad byte before the next
    // chunk.
    const Bytes oddMono = intSamples(std::vector<std::int64_t>(501, 1000), 24);
    const Bytes floats = floatSamples(std::vector<double>(2 * 500, 0.25), 32);
    const std::vector<Case> cases = {
        {"plain copy", formatWav(FmtBody{1, 2, 44100, 16}, stereo), {"-df"}, "44-byte"},
        {"kept chunks before and after", WavBytes().riff().fmt().chunkWith("LIST", list).data(stereo)
             .chunkWith("LIST", list).bytes(), {"-df", "-km"}, "44-byte"},
        {"odd 24-bit audio, a chunk after", WavBytes().riff().chunkWith("fmt ", FmtBody{1, 1, 44100, 24}.bytes())
             .data(oddMono).chunkWith("LIST", list).bytes(), {"-df", "-km"}, "extensible"},
        {"float, a chunk after", WavBytes().riff().chunkWith("fmt ", FmtBody{3, 2, 44100, 32}.bytes())
             .data(floats).chunkWith("LIST", list).bytes(), {"-nr", "-km"}, "float-fact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(in, c.input);
        const ReportRun r = runAndCompare(c.options);
        expectExit(r.report, 0, "ok");
        const Bytes output = readFile(out);
        // The walk starts at byte 12 and the size field is read at 4, so a shorter file has to end
        // the test here.
        ASSERT_GE(output.size(), 12U);
        // The RIFF size does not count its own name and size field, which are 8 bytes.
        EXPECT_EQ(le32At(output, 4) + 8U, output.size());
        std::size_t audioStart = 0;
        std::size_t audioBytes = 0;
        std::size_t position = 12;
        while (position + 8 <= output.size()) {
            const std::uint32_t size = le32At(output, position + 4);
            if (std::string(output.begin() + static_cast<std::ptrdiff_t>(position),
                            output.begin() + static_cast<std::ptrdiff_t>(position + 4)) == "data") {
                audioStart = position + 8;
                audioBytes = size;
            }
            // The stored size leaves out the pad byte, so it is added for odd sizes: 1,503 bytes
            // of audio advance the walk by 8 + 1503 + 1 = 1512. Without it the next name would be
            // read one byte too early.
            position += 8 + size + size % 2;
        }
        // Landing exactly on the end shows that the sizes in the file add up, with no stray bytes
        // between or after the chunks.
        EXPECT_EQ(position, output.size()) << "the chunks end at the end of the file";
        const json& figures = r.report["output"];
        EXPECT_EQ(figures["bytes_written"], output.size());
        EXPECT_EQ(figures["header_bytes"], audioStart);
        // This is the size in the data chunk, without the pad byte.
        EXPECT_EQ(figures["audio_bytes"], audioBytes);
        EXPECT_EQ(figures["header_form"], c.headerForm);
    }
}

// The header can be read but the samples cannot be processed. The report therefore keeps the
// declared format with its tag and the reason, while the format section, which describes audio the
// run can use, stays null.
TEST_F(Report, UnsupportedFormatIsNamed) {
    writeFile(in, formatWav(FmtBody{2, 2, 44100, 4}, Bytes(4000, 0x11)));  // ADPCM
    const ReportRun r = runAndCompare({"-df"});
    expectExit(r.report, 6, "unsupported");
    EXPECT_EQ(r.report["input"]["header"]["declared_format"]["state"], "unsupported");
    EXPECT_EQ(r.report["input"]["header"]["declared_format"]["format_tag"], 2);
    EXPECT_FALSE(r.report["input"]["header"]["declared_format"]["unsupported"].is_null());
    EXPECT_TRUE(r.report["format"].is_null());
    EXPECT_NE(r.report["exit"]["message"].get<std::string>().find("Unsupported wav format"), std::string::npos);
}

// The line keeps the reader's figure, below 0 for a file cut inside its
// header; the report's length never goes below 0 and the figure has a key of its own.
TEST_F(Report, TooShortInputStopsBeforeThePlan) {
    const Bytes header = WavBytes().riff().fmt().data(Bytes(8, 1)).bytes();
    struct Case {
        const char* what;
        Bytes input;
        int figure;
        int audioLength;
    };
    // The second file keeps 30 of the header's 44 bytes and so ends inside the format chunk,
    // before any data chunk.
    const std::vector<Case> cases = {
        {"8 bytes of audio", header, 8, 8},
        {"cut inside the header", Bytes(header.begin(), header.begin() + 30), -6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(in, c.input);
        const ReportRun r = runAndCompare({"-nr"});
        expectExit(r.report, 4, "too-short");
        EXPECT_EQ(r.report["exit"]["message"], "Input file too short! (" + std::to_string(c.figure) + " bytes)");
        EXPECT_EQ(r.report["input"]["header"]["too_short_bytes"], c.figure);
        EXPECT_EQ(r.report["input"]["header"]["audio_length"], c.audioLength);
        // The run stops before it makes a plan, so that section and all that would follow from it
        // are null.
        for (const char* key : {"plan", "analysis", "gain", "trim", "output"}) {
            EXPECT_TRUE(r.report[key].is_null()) << key;
        }
    }
}

// Neither run can make an output, so the comparison covers exit code and messages only. The input
// section still names the path, with null for what could not be read.
TEST_F(Report, MissingInputIsNamed) {
    unlink(in.c_str());
    const ReportRun r = runAndCompare({"-df"});
    expectExit(r.report, 1, "input-open");
    EXPECT_EQ(r.report["exit"]["message"], "Can't open input file (" + in + ")! Reason: No such file or directory");
    EXPECT_TRUE(r.report["input"]["file_size"].is_null());
    EXPECT_TRUE(r.report["input"]["header"].is_null());
}

TEST_F(Report, UnopenableOutputHasNoOutputSection) {
    // The parent folder does not exist, so opening fails whatever rights the test runs with.
    out = dir.path("no/such/out.wav");
    const ReportRun r = runAndCompare({"-df"});
    expectExit(r.report, 2, "output-open");
    EXPECT_EQ(r.report["exit"]["message"],
              "Can't open output file for writing (" + out + ")! Reason: No such file or directory");
    EXPECT_TRUE(r.report["output"].is_null());
}

// The device opens normally and refuses every write for lack of space. Unlike an output that
// cannot be opened, it leaves an output section, with zero frames and the mark that it is
// incomplete.
TEST_F(Report, FullDeviceIsAnIoErrorWithNothingWritten) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full on this machine";
    out = "/dev/full";
    const ReportRun r = runAndCompare({"-df"});
    expectExit(r.report, 5, "io-error");
    EXPECT_EQ(r.report["exit"]["message"], "Can't write output file (/dev/full): No space left on device");
    EXPECT_EQ(r.report["output"]["end"], "io-error");
    EXPECT_EQ(r.report["output"]["complete"], false);
    EXPECT_EQ(r.report["output"]["frames"], 0);
    // The output is a device, so it is written in place and not through a hidden file and a
    // rename.
    EXPECT_EQ(r.report["output"]["written"], "direct");
}

// 20,000 parts of one frame, so a stop mid-run has most parts ahead.
Bytes manyPartsInput() { return canonicalWav(toneFrames(20000, 8000, 3)); }

// There is no comparison with a plain run, as the part at which the signal arrives differs from
// run to run. Only results that do not depend on that moment are checked.
TEST_F(Report, SignalMidRunStillWritesTheReport) {
    writeFile(in, manyPartsInput());
    RunOptions options;
    options.trigger = "part  2/20000";
    options.signalOnTrigger = SIGTERM;
    const ReportRun r = runWithReport({in, out, "-df", "-bs", "4"}, options);
    // If the trigger text never appeared, no signal was sent and the checks below would say
    // nothing, so the test ends here.
    ASSERT_TRUE(r.run.triggerSeen);
    // 128 plus the signal number, the shell's convention: 143 for SIGTERM. The report has to hold
    // the same code.
    EXPECT_EQ(r.run.exitCode, 128 + SIGTERM);
    expectExit(r.report, 128 + SIGTERM, "signal");
    // No output was written: the hidden file was given up.
    EXPECT_FALSE(fileExists(out));
    EXPECT_EQ(r.report["output"]["end"], "signal");
    EXPECT_EQ(r.report["output"]["complete"], false);
    EXPECT_EQ(r.report["output"]["written"], "none");
    EXPECT_EQ(r.report["output"]["at_path"], false);
    EXPECT_EQ(r.report["exit"]["message"], "No output written: the output file (" + out + ") was not made!");
}

// A key stop counts as success: unlike a signal, it keeps the frames written so far and exits with
// 0, and only the word tells it from a full run.
TEST_F(Report, KeyStopIsStoppedByKeyWithTheFramesHeld) {
    writeFile(in, manyPartsInput());
    RunOptions options;
    // The key is typed at standard input, so that has to be a terminal.
    options.stdinKind = StdinKind::Terminal;
    options.trigger = "\rRead    ... part  1/20000 ";
    options.keyOnTrigger = "x";
    const ReportRun r = runWithReport({in, out, "-df", "-bs", "4"}, options);
    ASSERT_TRUE(r.run.triggerSeen);
    EXPECT_EQ(r.run.exitCode, 0);
    expectExit(r.report, 0, "stopped-by-key");
    const Bytes output = readFile(out);
    EXPECT_EQ(r.report["output"]["end"], "key");
    // The number of frames depends on when the key is noticed, so it is taken from the file: the
    // length less the 44-byte header, divided by 4 bytes a frame.
    EXPECT_EQ(r.report["output"]["frames"], (output.size() - 44) / 4);
    EXPECT_GT(r.report["output"]["frames"].get<std::uint64_t>(), 0U);
}

TEST_F(Report, NamesThatAreNotUtf8AreShownWithTheirBytes) {
    // A lone E9 byte is not valid UTF-8. JSON text has to be, so the report shows the replacement
    // character EF BF BD in its place and gives the real name in hex.
    const std::string oddIn = dir.path("caf\xE9.wav");
    rename(in.c_str(), oddIn.c_str());
    in = oddIn;
    out = dir.path("out\xFF.wav");
    const ReportRun r = runAndCompare({"-df"});
    expectExit(r.report, 0, "ok");
    std::string hex;
    // The hex covers the whole path, not only the odd byte, so the name can be rebuilt from it
    // alone.
    for (const char c : in) {
        static const char digits[] = "0123456789abcdef";
        // The cast is needed where char is signed: E9 would be negative there, and the shift would
        // give an index in front of the table.
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    EXPECT_EQ(r.report["input"]["path"], dir.path("caf\xEF\xBF\xBD.wav"));
    EXPECT_EQ(r.report["input"]["path_hex"], hex);
    // argv[0] is the program, so the input path is at 1.
    EXPECT_EQ(r.report["argv"][1], dir.path("caf\xEF\xBF\xBD.wav"));
    EXPECT_EQ(r.report["output"]["path"], dir.path("out\xEF\xBF\xBD.wav"));
    EXPECT_FALSE(r.report["output"]["path_hex"].is_null());
}

// The helpers always name a report file, so both runs are made by hand here and the report is
// taken from standard output.
TEST_F(Report, DashWritesTheReportToStandardOutputOnly) {
    const ToolRun without = runTool({in, out, "-nr", "-ctl", "20"});
    const Bytes plainOutput = readFile(out);
    const ToolRun toStdout = runTool({in, out, "-nr", "-ctl", "20", "-rep", "-"});
    EXPECT_EQ(toStdout.exitCode, without.exitCode);
    EXPECT_EQ(toStdout.stderrText, without.stderrText);
    EXPECT_EQ(readFile(out), plainOutput);
    EXPECT_FALSE(fileExists(dir.path("-")));
    // The validator works on a file, so the captured text is written to one first.
    writeFile(reportPath, Bytes(toStdout.stdoutText.begin(), toStdout.stdoutText.end()));
    const SchemaCheck check = validateReport(reportPath);
    EXPECT_TRUE(check.valid) << check.output;
    // This parse throws on anything but one JSON document, so a status line mixed into standard
    // output would fail the test.
    const json report = json::parse(toStdout.stdoutText);
    expectExit(report, 0, "ok");
    EXPECT_EQ(report["trim"]["cut_level"], 20);
    // The same figures as a report written to a file.
    const ReportRun toFile = runWithReport({in, out, "-nr", "-ctl", "20"});
    // The time section is left out because it differs between runs, and argv because the two runs
    // name different report targets.
    for (const char* key : {"input", "format", "plan", "analysis", "gain", "trim", "output"}) {
        EXPECT_EQ(report[key], toFile.report[key]) << key;
    }
}

TEST_F(Report, PathThatIsTheInputOrOutputIsRefusedBeforeAnyPass) {
    const Bytes input = readFile(in);
    writeFile(out, Bytes{'k', 'e', 'e', 'p'});
    // Besides the plain names, the list spells the same files through ./ and sub/.., so a
    // comparison of the path strings alone would not be enough to pass.
    for (const std::string& clash : {in, dir.path("./in.wav"), out, dir.path("sub/../out.wav")}) {
        SCOPED_TRACE(clash);
        // The folder has to exist for sub/../out.wav to lead anywhere, and the link test below
        // uses it too. Later rounds find it already there, and the failed call does no harm.
        mkdir(dir.path("sub").c_str(), 0700);
        const ToolRun run = runTool({in, out, "-nr", "-rep", clash});
        EXPECT_EQ(run.exitCode, 2);
        // The message repeats the path as it was typed, not the file it leads to.
        EXPECT_EQ(run.stderrText, "Report file (" + clash + ") is the input or output file!\n");
        EXPECT_EQ(readFile(in), input);
        EXPECT_EQ(readFile(out), (Bytes{'k', 'e', 'e', 'p'}));
    }
    // An output not there yet is found by its name, also at the end of a
    // dangling link, or of a chain of them through another folder.
    unlink(out.c_str());
    ASSERT_EQ(symlink("out.wav", dir.path("dangling.json").c_str()), 0);
    // A relative link target counts from the link's own folder: sub/hop.json leads to
    // dangling.json one level up, and that one to out.wav.
    ASSERT_EQ(symlink("../dangling.json", dir.path("sub/hop.json").c_str()), 0);
    for (const std::string& clash : {out, dir.path("dangling.json"), dir.path("sub/hop.json")}) {
        SCOPED_TRACE(clash);
        const ToolRun run = runTool({in, out, "-df", "-rep", clash});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stderrText, "Report file (" + clash + ") is the input or output file!\n");
        // The refusal comes before the output is opened, so the missing file is still missing
        // afterwards.
        EXPECT_FALSE(fileExists(out));
    }
}

// Standard output (for -rep -) or standard error sent to the output file:
// the shell has emptied it and the run does not start. With standard error
// there nothing is said, as the line would land in the file.
TEST_F(Report, StandardStreamsOnTheOutputAreRefusedBeforeAnyPass) {
    struct Case {
        const char* what;
        std::string redirect;
        std::string stderrText;
    };
    const std::vector<Case> cases = {
        {"report on standard output", "-rep - >\"$2\"", "Report file (-) is the input or output file!\n"},
        {"standard error", "2>\"$2\"", ""},
        {"standard error with a report", "-rep - 2>\"$2\"", ""},
        {"both", "-rep - >\"$2\" 2>&1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old content shows that the shell emptied the file: the 100 bytes are gone, and the
        // tool has put nothing in their place.
        writeFile(out, Bytes(100, 'x'));
        // The paths are passed as arguments of the shell, the tool as $0, the input as $1 and the
        // output as $2, so they need no quoting inside the command text.
        const ToolRun run =
            runProgram("/bin/sh", {"-c", "\"$0\" \"$1\" \"$2\" -df " + c.redirect, toolPath(), in, out});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stderrText, c.stderrText);
        EXPECT_EQ(run.stdoutText, "");
        EXPECT_EQ(readFile(out), Bytes());
        // A refused run must not leave the hidden file of an output it never began.
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
    }
    // A device is no file of the run's: both streams on /dev/null beside an
    // output there is a plain run.
    const ToolRun devices = runProgram(
        "/bin/sh", {"-c", "\"$0\" \"$1\" /dev/null -df -rep - >/dev/null 2>/dev/null; echo $? >\"$2\"",
                    toolPath(), in, reportPath});
    // This is the code of the shell's final echo. The tool's own code goes through the file at
    // reportPath, since both of its streams are on /dev/null, and is checked on the next line.
    EXPECT_EQ(devices.exitCode, 0);
    EXPECT_EQ(readFile(reportPath), (Bytes{'0', '\n'}));
}

// The audio is finished by the time the report fails, so the output stays as in the plain run.
// Only the exit code changes, from 0 to 5, and one line is added after the usual messages.
TEST_F(Report, ReportThatCannotBeWrittenTurnsSuccessIntoAnIoError) {
    const std::string unwritable = dir.path("no/such/r.json");
    const ToolRun without = runTool({in, out, "-df"});
    const Bytes plainOutput = readFile(out);
    const ToolRun run = runTool({in, out, "-df", "-rep", unwritable});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.stderrText,
              without.stderrText + "Can't write report file (" + unwritable + "): No such file or directory\n");
    EXPECT_EQ(readFile(out), plainOutput);
    // Any other exit code stands.
    const ToolRun nothing = runTool({in, out, "-rep", unwritable});
    // With no operation asked for, the run ends with 1, and the failed report does not replace
    // that code.
    EXPECT_EQ(nothing.exitCode, 1);
    // A second way to fail: the missing folder stops the report at opening, while this device
    // opens and then refuses the data.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(runTool({in, out, "-df", "-rep", "/dev/full"}).exitCode, 5);
    }
}

TEST_F(Report, ReplacesAnOlderReportWholeAndLeavesNoTemporaryFile) {
    // The old file is filled with 100,000 bytes that are not JSON. If the new report were written
    // over it without replacing it whole, any x left behind would make the parse in runWithReport
    // fail.
    writeFile(reportPath, Bytes(100000, 'x'));
    const ReportRun r = runWithReport({in, out, "-df"});
    expectExit(r.report, 0, "ok");
    std::vector<std::string> names;
    // Hidden names are listed too, so a leftover temporary file of the output or the report would
    // show up as a fourth name.
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
        names.push_back(entry.path().filename().string());
    }
    // The directory gives its entries in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "out.wav", "r.json"}));
}

}  // namespace
}  // namespace tambrelo::test
