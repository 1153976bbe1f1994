// Batches of the built tool (-bat): outputs against single runs, the album
// gain against the test's own peaks, the output folders, refusals before any
// work, the exit-code order, stops by a signal or a key, in-place runs,
// -alb-from and -chk over folders. Every batch report is validated against
// the schema by an independent validator.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ReportCheck.h"
#include "support/RunTool.h"
#include "support/SampleBytes.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::int16_t> samplesOf(const std::vector<Frame>& frames) {
    std::vector<std::int16_t> samples;
    for (const Frame& f : frames) {
        samples.push_back(f.left);
        samples.push_back(f.right);
    }
    return samples;
}

// 16-bit stereo with a LIST chunk before the audio, for -km.
Bytes listedWav(const std::vector<Frame>& frames) {
    return WavBytes().riff().fmt().chunkWith("LIST", {'I', 'N', 'F', 'O'}).data(frameBytes(frames)).bytes();
}

Bytes pcm24Wav(std::size_t frames) {
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < frames * 2; ++i) {
        values.push_back(static_cast<std::int64_t>(3000000.0 * std::sin(static_cast<double>(i) * 0.01)));
    }
    return formatWav(FmtBody{1, 2, 48000, 24}, intSamples(values, 24));
}

Bytes float32Wav(std::size_t frames) {
    std::vector<double> values;
    for (std::size_t i = 0; i < frames * 2; ++i) values.push_back(0.3 * std::sin(static_cast<double>(i) * 0.013));
    return formatWav(FmtBody{3, 2, 44100, 32}, floatSamples(values, 32));
}

// "stem<number>suffix", built up in place (GCC 12 warns falsely on
// a literal added to a temporary string).
std::string numbered(const char* stem, long number, const char* suffix) {
    std::string name = stem;
    name += std::to_string(number);
    name += suffix;
    return name;
}

json readJson(const std::string& path) {
    const Bytes bytes = readFile(path);
    return json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
}

// A scratch folder with the inputs under in/ and the batch's outputs under out/.
struct BatchDir {
    ScratchDir dir;
    std::string in = dir.path("in");
    std::string out = dir.path("out");
    std::string report = dir.path("batch.json");

    BatchDir() { fs::create_directories(in); }
    std::string input(const std::string& name, const Bytes& bytes) const {
        const std::string path = in + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, bytes);
        return path;
    }
    // -bat OUT options -- files, with a report unless asked otherwise.
    ToolRun batch(const std::vector<std::string>& options, const std::vector<std::string>& files,
                  const RunOptions& how = {}, bool withReport = true) const {
        std::vector<std::string> args{"-bat", out};
        args.insert(args.end(), options.begin(), options.end());
        if (withReport) args.insert(args.end(), {"-rep", report});
        args.emplace_back("--");
        args.insert(args.end(), files.begin(), files.end());
        return runTool(args, how);
    }
    // The report, which must pass the schema.
    json checkedReport() const {
        const SchemaCheck check = validateReport(report);
        EXPECT_TRUE(check.valid) << check.output;
        return readJson(report);
    }
};

// Every file's output of a batch against the single run's with the same
// options, over 16-bit (with a chunk for -km), 24-bit and float inputs.
TEST(Batch, OutputsEqualSingleRunsByteForByte) {
    const std::vector<std::vector<std::string>> optionSets = {
        {"-nr", "-ctl", "100"}, {"-km", "-nr"},      {"-sw"}, {"-nri", "-ctl", "50", "-ctk", "20"},
        {"-km", "-df"},         {"-ndb", "30", "-sw"}, {"-nr", "-bs", "65536"},
    };
    BatchDir dir;
    const std::vector<std::string> files = {dir.input("tone.wav", listedWav(toneFrames(40000, 9000))),
                                            dir.input("deep/pcm24.wav", pcm24Wav(30000)),
                                            dir.input("float.wav", float32Wav(30000))};
    for (const std::vector<std::string>& options : optionSets) {
        SCOPED_TRACE(::testing::PrintToString(options));
        fs::remove_all(dir.out);
        const ToolRun batch = dir.batch(options, {dir.in});
        ASSERT_EQ(batch.exitCode, 0) << batch.stderrText;
        for (const std::string& file : files) {
            std::vector<std::string> args{file, dir.dir.path("single.wav")};
            args.insert(args.end(), options.begin(), options.end());
            ASSERT_EQ(runTool(args).exitCode, 0);
            const std::string below = fs::relative(file, dir.in).string();
            EXPECT_EQ(readFile(dir.out + "/" + below), readFile(dir.dir.path("single.wav"))) << below;
            EXPECT_NE(batch.stderrText.find("ok " + file + "\n"), std::string::npos) << batch.stderrText;
        }
        EXPECT_EQ(dir.checkedReport()["summary"]["ok"], 3);
    }
    // An album of one file is that file's own normalization, in either arithmetic.
    for (const std::string mode : {"-nr", "-nri"}) {
        for (const std::string& file : files) {
            fs::remove_all(dir.out);
            ASSERT_EQ(dir.batch({"-alb", mode, "-ctl", "50"}, {file}).exitCode, 0);
            ASSERT_EQ(runTool({file, dir.dir.path("single.wav"), mode, "-ctl", "50"}).exitCode, 0);
            EXPECT_EQ(readFile(dir.out + "/" + fs::path(file).filename().string()),
                      readFile(dir.dir.path("single.wav")))
                << mode << " " << file;
        }
    }
}

// Three files of different peaks: each gets the gain that lifts the
// loudest file's reference to full scale, and keeps its own figures.
TEST(Batch, AlbumGainLiftsTheLoudestReferenceForEveryFile) {
    BatchDir dir;
    const std::vector<std::int16_t> peaks = {6000, 12000, 3000};
    std::vector<std::vector<Frame>> frames;
    std::vector<std::string> files;
    std::uint32_t albumReference = 0;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        frames.push_back(toneFrames(30000, peaks[i], static_cast<std::uint32_t>(i + 3)));
        files.push_back(dir.input(numbered("t", static_cast<long>(i), ".wav"), canonicalWav(frames.back())));
        albumReference = std::max(albumReference, referenceByScan(samplesOf(frames.back()), 0));
    }
    const ToolRun batch = dir.batch({"-alb", "-nr"}, files);
    ASSERT_EQ(batch.exitCode, 0) << batch.stderrText;
    const json report = dir.checkedReport();
    EXPECT_EQ(report["album"]["reference_level"], albumReference);
    EXPECT_EQ(report["album"]["reason"], "normalized");
    const auto factor = static_cast<float>(32768.0 / albumReference);
    EXPECT_NEAR(report["album"]["gain_db"].get<double>(), 20.0 * std::log10(32768.0 / albumReference), 1e-9);
    EXPECT_NE(batch.stderrText.find("Album of 3 files"), std::string::npos) << batch.stderrText;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const json& file = report["files"][i];
        EXPECT_EQ(file["analysis"]["reference_level"], referenceByScan(samplesOf(frames[i]), 0)) << i;
        EXPECT_FLOAT_EQ(file["gain"]["factor"].get<float>(), factor) << i;
        const std::vector<Frame> written = framesOf(readFile(dir.out + numbered("/t", static_cast<long>(i), ".wav")), 44);
        ASSERT_EQ(written.size(), frames[i].size());
        for (std::size_t f = 0; f < written.size(); f += 97) {
            EXPECT_NEAR(written[f].left, static_cast<double>(frames[i][f].left) * factor, 1.0) << i << " " << f;
        }
    }
}

// -alb-from over the files' -na reports gives the gain the one-machine
// album applied; reports that cannot make the album are refused.
TEST(Batch, AlbumFromReportsEqualsTheOneMachineAlbum) {
    BatchDir dir;
    std::vector<std::string> files;
    std::vector<std::string> reports;
    for (const std::int16_t peak : std::vector<std::int16_t>{5000, 9000, 2000}) {
        files.push_back(dir.input(numbered("p", static_cast<long>(peak), ".wav"), canonicalWav(toneFrames(20000, peak))));
        reports.push_back(dir.dir.path(numbered("p", static_cast<long>(peak), ".json")));
        runTool({files.back(), dir.dir.path("unused.wav"), "-na", "-rep", reports.back()});
    }
    ASSERT_EQ(dir.batch({"-alb", "-nr"}, files).exitCode, 0);
    const double applied = 20.0 * std::log10(dir.checkedReport()["files"][0]["gain"]["factor"].get<double>());
    std::vector<std::string> args{"-alb-from"};
    args.insert(args.end(), reports.begin(), reports.end());
    const ToolRun reduced = runTool(args);
    ASSERT_EQ(reduced.exitCode, 0) << reduced.stderrText;
    ASSERT_TRUE(reduced.stdoutText.starts_with("-ndb ")) << reduced.stdoutText;
    EXPECT_EQ(countOf(reduced.stdoutText, "\n"), 1U);
    EXPECT_NEAR(std::stod(reduced.stdoutText.substr(5)) / 10.0, applied, 0.05);

    // A stopped run, one without the analysis, another clip budget, and an album loud enough.
    json stopped = readJson(reports[0]);
    stopped["exit"]["word"] = "signal";
    writeFile(dir.dir.path("stopped.json"), [&] { const std::string t = stopped.dump(); return Bytes(t.begin(), t.end()); }());
    runTool({files[0], dir.dir.path("copy.wav"), "-df", "-rep", dir.dir.path("copy.json")});
    runTool({files[0], dir.dir.path("unused.wav"), "-na", "-ncl", "5", "-rep", dir.dir.path("ncl5.json")});
    const std::string loud = dir.input("loud.wav", canonicalWav(toneFrames(20000, 32000)));
    runTool({loud, dir.dir.path("unused.wav"), "-na", "-rep", dir.dir.path("loud.json")});
    const struct {
        std::vector<std::string> words;
        int exitCode;
        std::string says;
    } refused[] = {
        {{dir.dir.path("stopped.json"), reports[1]}, 2, "stopped"},
        {{dir.dir.path("copy.json")}, 2, "no reference level"},
        {{dir.dir.path("ncl5.json"), reports[1]}, 2, "another -ncl"},
        {{reports[1], "-ncl", "5"}, 2, "another -ncl"},
        {{dir.dir.path("loud.json")}, 1, "Nothing to do. Exiting."},
        {{}, 2, "Usage:"},
    };
    for (const auto& row : refused) {
        std::vector<std::string> words{"-alb-from"};
        words.insert(words.end(), row.words.begin(), row.words.end());
        const ToolRun run = runTool(words);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.says;
        EXPECT_NE(run.stderrText.find(row.says), std::string::npos) << run.stderrText;
        EXPECT_TRUE(run.stdoutText.empty()) << run.stdoutText;
    }
}

// Files under a folder keep their path below it; two inputs for one output,
// or an output over an input, refuse the whole batch before any work.
TEST(Batch, FolderOutputsAndClashesRefusedBeforeAnyWork) {
    BatchDir dir;
    const Bytes wav = canonicalWav(toneFrames(5000, 8000));
    const std::string first = dir.input("b/x.wav", wav);
    dir.input("c/x.WAV", wav);
    dir.input(".hidden.wav", wav);
    dir.input("c/notes.txt", {'n'});
    ASSERT_EQ(dir.batch({"-df"}, {dir.in}).exitCode, 0);
    EXPECT_TRUE(fileExists(dir.out + "/b/x.wav"));
    EXPECT_TRUE(fileExists(dir.out + "/c/x.WAV"));
    EXPECT_FALSE(fileExists(dir.out + "/.hidden.wav"));
    EXPECT_EQ(dir.checkedReport()["summary"]["files"], 2);

    // A NUL-parted list on standard input: an absolute path keeps only its name.
    fs::remove_all(dir.out);
    RunOptions list;
    list.stdinKind = StdinKind::ClosedPipe;
    list.pipeText = first + std::string(1, '\0') + dir.in + "/c/x.WAV" + std::string(1, '\0');
    const ToolRun listed = runTool({"-bat", dir.out, "-0", "-df", "--", "-"}, list);
    EXPECT_EQ(listed.exitCode, 0) << listed.stderrText;
    EXPECT_EQ(readFile(dir.out + "/x.wav"), readFile(first));  // -df of a canonical file is the file
    EXPECT_EQ(readFile(dir.out + "/x.WAV"), wav);

    fs::remove_all(dir.out);
    const ToolRun clash = dir.batch({"-df"}, {first, dir.in + "/c/../b/x.wav"}, {}, false);
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_NE(clash.stderrText.find(first), std::string::npos) << clash.stderrText;
    EXPECT_FALSE(fs::exists(dir.out)) << "no work before the refusal";

    const std::string intoInput = dir.in + "/b";
    const ToolRun overInput = runTool({"-bat", intoInput, "-df", "--", first});
    EXPECT_EQ(overInput.exitCode, 2);
    EXPECT_EQ(readFile(first), wav);

    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-bat", dir.out, "-df", first}, {"-bat", dir.out, "-df", "--"}}) {
        const ToolRun usage = runTool(words);
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_NE(usage.stderrText.find("Usage:"), std::string::npos);
    }
}

// Standard output (for -rep -) or standard error sent to an output of the
// batch: the shell has emptied it, and the batch refuses before any work,
// as a single run does; with standard error there nothing is said.
TEST(Batch, StandardStreamsOnAnOutputAreRefusedBeforeAnyWork) {
    const struct {
        const char* what;
        const char* redirect;
        std::string stderrText;
    } cases[] = {
        {"report on standard output", "-rep - -- \"$1\" >\"$2\"", "Report file (-) is the input or output file!\n"},
        {"standard error", "-- \"$1\" 2>\"$2\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchDir dir;
        const std::string input = dir.input("a.wav", canonicalWav(toneFrames(2000, 7000)));
        const std::string output = dir.out + "/a.wav";
        fs::create_directories(dir.out);
        writeFile(output, Bytes(100, 'x'));
        const ToolRun run = runProgram(
            "/bin/sh", {"-c", "\"$0\" -bat \"$3\" -df " + std::string(c.redirect), toolPath(), input, output, dir.out});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.stderrText, c.stderrText);
        EXPECT_EQ(run.stdoutText, "");
        EXPECT_EQ(readFile(output), Bytes());
        EXPECT_TRUE(hiddenFiles(dir.out).empty());
    }
}

// The exit code by the batch's order over a mixed set, one plain line per
// file without carriage returns when standard error is no terminal, and
// with -q only the lines a user must read and the summary.
TEST(Batch, MixedSetExitOrderAndPlainLines) {
    BatchDir dir;
    const std::string ok = dir.input("ok.wav", canonicalWav(toneFrames(5000, 8000)));
    const std::string loud = dir.input("loud.wav", canonicalWav(toneFrames(5000, 32000)));
    const std::string shortFile = dir.input("short.wav", WavBytes().riff().fmt().data({1, 2, 3, 4}).bytes());
    const std::string missing = dir.in + "/missing.wav";
    const struct {
        std::vector<std::string> files;
        int exitCode;
    } sets[] = {
        {{missing, shortFile, ok}, 4},
        {{missing, ok}, 1},
        {{ok, loud}, 0},  // loud enough: nothing to do is no failure in a batch
    };
    for (const auto& set : sets) {
        fs::remove_all(dir.out);
        const ToolRun run = dir.batch({"-nr"}, set.files);
        EXPECT_EQ(run.exitCode, set.exitCode) << run.stderrText;
        EXPECT_EQ(run.stderrText.find('\r'), std::string::npos);
        EXPECT_EQ(dir.checkedReport()["exit"]["code"], set.exitCode);
    }
    const ToolRun plain = dir.batch({"-nr"}, {missing, shortFile, ok});
    EXPECT_NE(plain.stderrText.find("ok " + ok + "\n"), std::string::npos) << plain.stderrText;
    EXPECT_NE(plain.stderrText.find("too-short " + shortFile + ": "), std::string::npos);
    EXPECT_NE(plain.stderrText.find("input-open " + missing + ": Can't open input file"), std::string::npos);
    EXPECT_NE(plain.stderrText.find("files=3 ok=1 nothing-to-do=0 stopped=0 not-started=0 input-open=1 "),
              std::string::npos);
    // A word the single run ignores is said once for the batch, not per file.
    const ToolRun ignored = dir.batch({"-nr", "-cut"}, {ok, loud});
    EXPECT_EQ(countOf(ignored.stderrText, "Warning! Ignored word \"-cut\" (no such option).\n"), 1U)
        << ignored.stderrText;
    const ToolRun quiet = dir.batch({"-nr", "-q"}, {missing, shortFile, ok});
    EXPECT_EQ(quiet.stderrText.find("ok " + ok), std::string::npos) << quiet.stderrText;
    EXPECT_NE(quiet.stderrText.find("too-short " + shortFile), std::string::npos);
    EXPECT_EQ(countOf(quiet.stderrText, "\n"), 3U) << quiet.stderrText;
}

// Files of 100,000 one-frame parts: long enough that a stop after the first
// file finds the second in flight.
Bytes slowInput(std::uint8_t seed) {
    Bytes audio(400000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 13 + i / 256 + seed);
    return canonicalWav(audio);
}

// A signal or a key stops the batch: what was done stays, the file in
// flight is abandoned (its old output kept), the rest are listed as not
// started, and the summary and the report still tell it all.
TEST(Batch, SignalOrKeyStopLeavesATruthfulSummaryAndReport) {
    const struct {
        const char* name;
        bool key;
        int signal;
        int exitCode;
    } stops[] = {{"SIGTERM", false, SIGTERM, 128 + SIGTERM},
                 {"SIGUSR1", false, SIGUSR1, 128 + SIGUSR1},
                 {"key", true, 0, 9}};
    for (const auto& how : stops) {
        SCOPED_TRACE(how.name);
        BatchDir dir;
        std::vector<std::string> files;
        const Bytes old = {'o', 'l', 'd'};
        for (std::uint8_t i = 0; i < 4; ++i) {
            // Equal sizes keep the order given.
            files.push_back(dir.input(numbered("s", static_cast<long>(i), ".wav"), slowInput(i)));
            fs::create_directories(dir.out);
            writeFile(dir.out + numbered("/s", static_cast<long>(i), ".wav"), old);
        }
        RunOptions options;
        options.trigger = "ok " + files[0] + "\n";
        if (how.key) {
            options.stdinKind = StdinKind::Terminal;
            options.keyOnTrigger = "x";
        } else {
            options.signalOnTrigger = how.signal;
        }
        const ToolRun run = dir.batch({"-j", "1", "-sw", "-bs", "4"}, files, options);
        ASSERT_TRUE(run.triggerSeen) << run.stderrText;
        EXPECT_EQ(run.exitCode, how.exitCode) << run.stderrText;
        const json report = dir.checkedReport();
        EXPECT_EQ(report["exit"]["code"], how.exitCode);
        const json& summary = report["summary"];
        EXPECT_EQ(summary["ok"].get<int>() + summary["stopped"].get<int>() + summary["not_started"].get<int>(), 4);
        EXPECT_GE(summary["stopped"].get<int>() + summary["not_started"].get<int>(), 1);
        EXPECT_NE(run.stderrText.find(numbered("files=4 ok=", summary["ok"].get<int>(), " ")), std::string::npos);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string word = report["files"][i]["exit"]["word"];
            const Bytes output = readFile(dir.out + numbered("/s", static_cast<long>(i), ".wav"));
            if (word == "ok") {
                EXPECT_EQ(output.size(), slowInput(0).size()) << i;
            } else {
                EXPECT_TRUE(word == (how.key ? "stopped-by-key" : "signal") || word == "not-started") << word;
                EXPECT_EQ(output, old) << "a file not finished keeps its old output: " << i;
                if (word == "not-started") {
                    EXPECT_NE(run.stderrText.find("not-started " + files[i]), std::string::npos);
                }
            }
            EXPECT_EQ(readFile(files[i]), slowInput(static_cast<std::uint8_t>(i))) << "inputs never change";
        }
        EXPECT_TRUE(hiddenFiles(dir.out).empty());
    }
}

// One batch of three in-place outputs stopped by SIGTERM once the first
// file is done; true when the second was in flight at the stop (its output
// no longer the old bytes), which depends on how fast the stop lands.
bool stopInPlaceBatchOnce() {
    BatchDir dir;
    std::vector<std::string> files;
    const Bytes old = {'o', 'l', 'd'};
    fs::create_directories(dir.out);
    for (std::uint8_t i = 0; i < 3; ++i) {
        files.push_back(dir.input(numbered("s", static_cast<long>(i), ".wav"), slowInput(i)));
        const std::string output = dir.out + numbered("/s", static_cast<long>(i), ".wav");
        writeFile(output, old);
        EXPECT_EQ(link(output.c_str(), dir.dir.path(numbered("link", static_cast<long>(i), ".wav")).c_str()), 0);
    }
    RunOptions options;
    options.trigger = "ok " + files[0] + "\n";
    options.signalOnTrigger = SIGTERM;
    const ToolRun run = dir.batch({"-j", "1", "-sw", "-bs", "4"}, files, options);
    EXPECT_TRUE(run.triggerSeen) << run.stderrText;
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.stderrText;
    const json report = dir.checkedReport();
    bool inFlightSeen = false;
    for (std::size_t i = 1; i < files.size(); ++i) {
        const std::string path = dir.out + numbered("/s", static_cast<long>(i), ".wav");
        const Bytes output = readFile(path);
        if (output == old) continue;  // not started, or stopped before its output was opened
        inFlightSeen = true;
        EXPECT_GE(output.size(), 44U) << i << ": a stopped in-place output is not emptied";
        if (output.size() < 44U) continue;
        EXPECT_EQ(le32At(output, 4), output.size() - 8) << i;
        EXPECT_EQ(le32At(output, 40), output.size() - 44) << i;
        EXPECT_EQ(report["files"][i]["exit"]["word"], "signal");
        EXPECT_NE(run.stderrText.find("The output file (" + path + ") was written in place"), std::string::npos)
            << run.stderrText;
    }
    EXPECT_TRUE(hiddenFiles(dir.out).empty());
    return inFlightSeen;
}

// A stopped output written in place keeps the frames written behind a
// header that counts them, as a single run's does. On a loaded host the
// stop can land before the second file opens its output, which shows
// nothing: the batch is run again, a few times at most, until it does.
TEST(Batch, StoppedInPlaceOutputKeepsATruthfulHeader) {
    bool inFlightSeen = false;
    for (int attempt = 0; attempt < 8 && !inFlightSeen && !::testing::Test::HasFailure(); ++attempt) {
        inFlightSeen = stopInPlaceBatchOnce();
    }
    EXPECT_TRUE(inFlightSeen) << "no stop landed while the second file was in flight";
}

// -inp replaces each input that ended ok with the single run's bytes, and
// leaves one that failed, or one a stop came before, as it was.
TEST(Batch, InPlaceReplacesOnlyWhatEndedOk) {
    BatchDir dir;
    const Bytes tone = canonicalWav(toneFrames(20000, 7000));
    const std::string good = dir.input("good.wav", tone);
    const Bytes shortBytes = WavBytes().riff().fmt().data({1, 2, 3, 4}).bytes();
    const std::string bad = dir.input("bad.wav", shortBytes);
    writeFile(dir.dir.path("copy.wav"), tone);
    ASSERT_EQ(runTool({dir.dir.path("copy.wav"), dir.dir.path("single.wav"), "-nr", "-sw"}).exitCode, 0);
    const ToolRun run = dir.batch({"-inp", "-nr", "-sw"}, {dir.in});
    EXPECT_EQ(run.exitCode, 4) << run.stderrText;
    EXPECT_EQ(readFile(good), readFile(dir.dir.path("single.wav")));
    EXPECT_EQ(readFile(bad), shortBytes);
    EXPECT_TRUE(hiddenFiles(dir.in).empty());
    EXPECT_FALSE(fs::exists(dir.out)) << "in place, the output folder is not used";

    // Stopped after the first file: only that one is replaced.
    BatchDir stopped;
    std::vector<std::string> files;
    for (std::uint8_t i = 0; i < 3; ++i) files.push_back(stopped.input(numbered("s", static_cast<long>(i), ".wav"), slowInput(i)));
    RunOptions options;
    options.trigger = "ok " + files[0] + "\n";
    options.signalOnTrigger = SIGTERM;
    const ToolRun stop = stopped.batch({"-inp", "-j", "1", "-sw", "-bs", "4"}, files, options);
    EXPECT_EQ(stop.exitCode, 128 + SIGTERM) << stop.stderrText;
    EXPECT_NE(readFile(files[0]), slowInput(0));
    EXPECT_EQ(readFile(files[1]), slowInput(1));
    EXPECT_EQ(readFile(files[2]), slowInput(2));
    EXPECT_TRUE(hiddenFiles(stopped.in).empty());
}

// -chk over a folder checks the .wav files under it in sorted order, as
// when each is named.
TEST(Batch, CheckTakesFolders) {
    BatchDir dir;
    const std::string second = dir.input("z/b.wav", canonicalWav(toneFrames(100, 100)));
    const std::string first = dir.input("a.wav", WavBytes().riff().fmt().dataWithSize(Bytes(400, 1), 800).bytes());
    dir.input(".skip.wav", Bytes{1});
    const ToolRun folder = runTool({"-chk", dir.in});
    const ToolRun named = runTool({"-chk", first, second});
    EXPECT_EQ(folder.exitCode, named.exitCode);
    EXPECT_EQ(folder.stdoutText, named.stdoutText);
    EXPECT_NE(folder.stdoutText.find(first), std::string::npos);
}

}  // namespace
}  // namespace tambrelo::test
