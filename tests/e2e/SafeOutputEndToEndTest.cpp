// The output path holds the old file or a whole new one, never half of
// one: the tool writes a hidden file beside it and renames that into place
// once its header is true, after a complete run or one a key stopped. A
// signal or an I/O fault gives the hidden file up and leaves the old file.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

namespace fs = std::filesystem;

// An output whose header counts exactly the audio behind it, and that
// audio is the input's up to there. Returns the data size.
std::uint32_t expectTruthfulPrefix(const Bytes& output, const Bytes& input) {
    EXPECT_GE(output.size(), 44u);
    if (output.size() < 44) return 0;
    const std::uint32_t dataSize = le32At(output, 40);
    EXPECT_EQ(output.size(), 44u + dataSize) << "the header disagrees with the length";
    EXPECT_EQ(le32At(output, 4), dataSize + 36);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 4), Bytes(input.begin(), input.begin() + 4));
    EXPECT_EQ(Bytes(output.begin() + 8, output.begin() + 40), Bytes(input.begin() + 8, input.begin() + 40));
    if (output.size() == 44u + dataSize && input.size() >= output.size()) {
        EXPECT_TRUE(std::equal(output.begin() + 44, output.end(), input.begin() + 44)) << "audio differs";
    }
    return dataSize;
}

const Bytes oldOutput = canonicalWav(toneFrames(100, 9000, 7));
const Bytes longInput = canonicalWav(toneFrames(20000, 12000, 3));

// One-frame parts, so a run lasts long enough for a test to act in it; an
// older file stands at the output path.
struct LongRun : ScratchRun {
    LongRun() : ScratchRun(longInput) { writeFile(out, oldOutput); }
    std::vector<std::string> args() const { return {in, out, "-df", "-bs", "4"}; }
    const Bytes& input = longInput;
};

std::string keptOldMessage(const std::string& out) {
    return "No output written: the output file (" + out + ") keeps its old content!\n";
}

// A stop signal gives the hidden file up: the old output stays as it was,
// and the message says that nothing was written.
TEST(SafeOutput, StopSignalsKeepTheOldOutput) {
    struct SignalCase {
        int signalNumber;
        int exitCode;
    };
    for (const SignalCase c : {SignalCase{SIGHUP, 129}, SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143},
                               SignalCase{SIGQUIT, 131}, SignalCase{SIGUSR1, 138}, SignalCase{SIGUSR2, 140}}) {
        SCOPED_TRACE(c.signalNumber);
        LongRun run;
        RunOptions options;
        options.trigger = "part  2/20000";
        options.signalOnTrigger = c.signalNumber;
        const ToolRun result = runTool(run.args(), options);
        ASSERT_TRUE(result.triggerSeen);
        EXPECT_EQ(result.endSignal, 0) << "killed instead of stopping";
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.stderrText.ends_with("\rTerminated \n" + keptOldMessage(run.out)));
        EXPECT_EQ(readFile(run.out), oldOutput);
        EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
    }
}

// Written in place (a hard link), the old content is gone at the open: a
// signal leaves a file whose header counts the frames written, and says so.
TEST(SafeOutput, StopSignalInPlaceLeavesATruthfulFileAndSaysTheOldIsGone) {
    LongRun run;
    const std::string other = run.dir.path("other.wav");
    ASSERT_EQ(link(run.out.c_str(), other.c_str()), 0);
    RunOptions options;
    options.trigger = "part  2/20000";
    options.signalOnTrigger = SIGTERM;
    const ToolRun result = runTool(run.args(), options);
    ASSERT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.exitCode, 143);
    const Bytes output = readFile(run.out);
    const std::uint32_t written = expectTruthfulPrefix(output, run.input);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 80000u);
    EXPECT_EQ(readFile(other), output);
    EXPECT_TRUE(result.stderrText.ends_with("\rTerminated \nThe output file (" + run.out +
                                            ") was written in place: its old content is gone, it holds the " +
                                            std::to_string(written / 4) + " frames written!\n"))
        << result.stderrText.substr(result.stderrText.size() - 200);
}

// SIGKILL cannot be caught: the old output stays as it was and only the
// hidden file, named after the output, is left behind.
TEST(SafeOutput, KilledRunLeavesTheOldOutputAndOneHiddenFile) {
    LongRun run;
    RunOptions options;
    options.trigger = "part  2/20000";
    options.signalOnTrigger = SIGKILL;
    const ToolRun result = runTool(run.args(), options);
    ASSERT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.endSignal, SIGKILL);
    EXPECT_EQ(readFile(run.out), oldOutput);
    const std::vector<std::string> hidden = hiddenFiles(run.dir.dir());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].rfind(".out.wav.tambrelo-", 0), 0u) << hidden[0];
    EXPECT_EQ(hidden[0].size(), std::string(".out.wav.tambrelo-").size() + 6);
}

// Written in place, a SIGKILL leaves what reached the file behind a header
// of an unfinished recording (sizes 0xFFFFFFFF), which libsndfile reads to
// the end of the file and the tool repairs, never one that claims the
// whole input.
TEST(SafeOutput, KilledRunInPlaceLeavesTheHeaderOfAnUnfinishedRecording) {
    LongRun run;
    ASSERT_EQ(link(run.out.c_str(), run.dir.path("other.wav").c_str()), 0);
    RunOptions options;
    // Late enough that the killed file holds more audio than the 10 bytes a
    // run needs, so the repair below has something to copy.
    options.trigger = "part 100/20000";
    options.signalOnTrigger = SIGKILL;
    const ToolRun result = runTool(run.args(), options);
    ASSERT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.endSignal, SIGKILL);
    const Bytes killed = readFile(run.out);
    ASSERT_GE(killed.size(), 44u);
    const std::size_t audio = killed.size() - 44;
    EXPECT_LT(audio, 80000u);
    EXPECT_EQ(audio % 4, 0u);
    EXPECT_EQ(le32At(killed, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32At(killed, 40), 0xFFFFFFFFu);
    EXPECT_TRUE(std::equal(killed.begin() + 44, killed.end(), run.input.begin() + 44));
    EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
    if (sndfileAvailable()) {
        const ReadBack read = readBack(run.out);
        EXPECT_TRUE(read.accepted) << read.why;
        EXPECT_EQ(read.audio, Bytes(killed.begin() + 44, killed.end())) << "libsndfile reads to the end of the file";
    }
    // The tool takes it for an unfinished recording and copies the audio
    // that is there behind a true header.
    const std::string repaired = run.dir.path("repaired.wav");
    const ToolRun repair = runTool({run.out, repaired, "-df"});
    EXPECT_EQ(repair.exitCode, 0);
    EXPECT_NE(repair.stderrText.find("an unfinished recording"), std::string::npos) << repair.stderrText;
    EXPECT_EQ(readFile(repaired), canonicalWav(Bytes(killed.begin() + 44, killed.end())));
}

// A key pressed before the pass's first part stops it there: the file
// that replaces the old output is the header alone, counting no audio.
TEST(SafeOutput, RunStoppedBeforeItsFirstPartRenamesTheHeaderOnlyFile) {
    LongRun run;
    const ToolRun result = runTool(run.args(), keyAfterTheStart(run.dir.dir(), "k"));
    ASSERT_TRUE(result.triggerSeen);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(expectTruthfulPrefix(readFile(run.out), run.input), 0u);
    EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
}

// Runs that end before any audio is written make no hidden file and leave
// an old output alone.
TEST(SafeOutput, RunsEndingBeforeTheAudioLeaveNoHiddenFile) {
    struct EarlyCase {
        std::string name;
        std::vector<std::string> options;
        int exitCode;
    };
    const EarlyCase cases[] = {
        {"NoStep", {}, 1},
        {"AnalysisOnly", {"-na"}, 1},
        {"NoBuffer", {"-df", "-bs", "0"}, 3},
    };
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        LongRun run;
        std::vector<std::string> args = {run.in, run.out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun result = runTool(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(readFile(run.out), oldOutput);
        EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
    }
    LongRun run;
    const std::string nowhere = run.dir.path("missing/out.wav");
    const ToolRun result = runTool({run.in, nowhere, "-df"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.stderrText.rfind("\nCan't open output file for writing (" + nowhere + ")!\n", 0), 0u);
    EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
}

// Two runs on one output at once, with different options so that their
// outputs differ: each leaves a whole file, the last rename wins, and a
// blend of the two never appears.
TEST(SafeOutput, ConcurrentRunsOnOneOutputLeaveOneWholeOutput) {
    ScratchDir dir;
    const std::vector<Frame> frames = toneFrames(200000, 20000, 5);
    const Bytes input = canonicalWav(frames);
    const Bytes copied = input;
    const Bytes swappedCopy = canonicalWav(swapped(frames));
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    int sawCopy = 0;
    int sawSwap = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const std::string script = "\"$0\" \"$1\" \"$2\" -df -bs 4096 & \"$0\" \"$1\" \"$2\" -sw -bs 4096 & wait";
        const ToolRun both = runProgram("/bin/sh", {"-c", script, toolPath(), in, out});
        ASSERT_EQ(both.exitCode, 0) << both.stderrText;
        const Bytes result = readFile(out);
        const bool isCopy = result == copied;
        const bool isSwap = result == swappedCopy;
        EXPECT_TRUE(isCopy || isSwap) << "a blend of both runs, " << result.size() << " bytes";
        sawCopy += isCopy ? 1 : 0;
        sawSwap += isSwap ? 1 : 0;
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
    }
    EXPECT_EQ(sawCopy + sawSwap, 30);
}

// Standard error closed by its reader mid-run: the lost progress is no
// fault, and the run completes its output.
TEST(SafeOutput, ProgressPipedIntoHeadEndsTheRunNormally) {
    LongRun run;
    const std::string status = run.dir.path("status");
    const ToolRun piped = runProgram(
        "/bin/sh", {"-c", "{ \"$0\" \"$1\" \"$2\" -df -bs 4; echo $? > \"$3\"; } 2>&1 | head -c 100 >/dev/null",
                    toolPath(), run.in, run.out, status});
    EXPECT_EQ(piped.exitCode, 0);
    const Bytes code = readFile(status);
    EXPECT_EQ(std::string(code.begin(), code.end()), "0\n") << "the tool's exit status";
    EXPECT_EQ(readFile(run.out), run.input);
    EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
}

// A file size limit below the output's size: the refused write is the
// I/O fault with its reason, not a death by SIGXFSZ, and the old output
// stays; written in place, the file counts the whole frames that fit.
TEST(SafeOutput, FileSizeLimitIsAnIoFaultWithATruthfulOutput) {
    ScratchDir dir;
    const Bytes input = canonicalWav(toneFrames(1000, 15000, 9));
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    writeFile(out, oldOutput);
    RunOptions options;
    options.fileSizeLimit = 44 + 1000 + 2;  // the limit falls inside a frame of part 3
    const ToolRun run = runTool({in, out, "-df", "-bs", "400"}, options);
    EXPECT_EQ(run.endSignal, 0) << "killed by the size limit";
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.stderrText.ends_with("\nCan't write output file (" + out + "): File too large\n" +
                                         keptOldMessage(out)))
        << run.stderrText;
    EXPECT_EQ(readFile(out), oldOutput);
    EXPECT_TRUE(hiddenFiles(dir.dir()).empty());

    ASSERT_EQ(link(out.c_str(), dir.path("other.wav").c_str()), 0);
    const ToolRun inPlace = runTool({in, out, "-df", "-bs", "400"}, options);
    EXPECT_EQ(inPlace.exitCode, 5);
    EXPECT_TRUE(inPlace.stderrText.ends_with("\nCan't write output file (" + out + "): File too large\nThe output file (" +
                                             out + ") was written in place: its old content is gone, it holds the " +
                                             "250 frames written!\n"))
        << inPlace.stderrText;
    EXPECT_EQ(expectTruthfulPrefix(readFile(out), input), 1000u);
}

// The last steps fail from outside (the preloaded fault shim, choosing the
// output by its name, which the hidden file's name contains): the final
// header rewrite, the truncation after a refused write, the close and the
// rename. No file whose header lies reaches the output path: the hidden
// file is removed, the old output stays, and the run ends with exit 5 and
// the reason.
TEST(SafeOutput, FailedLastStepsKeepTheOldOutput) {
    struct LastStepCase {
        std::string name;
        std::string call;
        std::vector<std::pair<std::string, std::string>> settings;
        unsigned long long fileSizeLimit;
        std::string message;  // the line after the status line
    };
    // 44 header bytes and 10 parts of 400: the rewrite is the first write
    // after these.
    const std::string everyWrite = std::to_string(44 + 4000);
    const std::vector<LastStepCase> cases = {
        {"HeaderRewrite", "write", {{"AFTER", everyWrite}}, 0, "Can't write output file (OUT): Input/output error\n"},
        {"HeaderRewriteDiskFull", "write", {{"AFTER", everyWrite}, {"ERRNO", "28"}}, 0,
         "Can't write output file (OUT): No space left on device\n"},
        // The size limit refuses part 3; the cut behind its whole frames fails.
        {"TruncateAfterARefusedWrite", "ftruncate", {}, 44 + 1000 + 2,
         "Can't write output file (OUT): File too large\n"},
        {"Close", "close", {{"AFTER", "1"}}, 0, "Can't close output file (OUT): Input/output error\n"},
        {"Rename", "rename", {{"ERRNO", "16"}}, 0, "Can't rename output file (OUT): Device or resource busy\n"},
    };
    for (const LastStepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Bytes input = canonicalWav(toneFrames(1000, 15000, 9));
        const std::string in = dir.path("in.wav");
        const std::string out = dir.path("out.wav");
        writeFile(in, input);
        writeFile(out, oldOutput);
        RunOptions options;
        options.environment = faultShim("out.wav", c.call, c.settings);
        options.fileSizeLimit = c.fileSizeLimit;
        const ToolRun run = runTool({in, out, "-df", "-bs", "400"}, options);
        EXPECT_EQ(run.endSignal, 0);
        EXPECT_EQ(run.exitCode, 5);
        std::string message = c.message;
        message.replace(message.find("OUT"), 3, out);
        EXPECT_TRUE(run.stderrText.ends_with("\rWrite   ...\n" + message + keptOldMessage(out))) << run.stderrText;
        EXPECT_EQ(readFile(out), oldOutput);
        EXPECT_TRUE(hiddenFiles(dir.dir()).empty());
    }
}

// Without a fault the same settings leave the new output: the cases above
// fail for their fault alone.
TEST(SafeOutput, TheSameRunsWithoutAFaultReplaceTheOldOutput) {
    ScratchDir dir;
    const Bytes input = canonicalWav(toneFrames(1000, 15000, 9));
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    for (const std::string call : {"write", "close", "rename", "ftruncate"}) {
        SCOPED_TRACE(call);
        writeFile(out, oldOutput);
        RunOptions options;
        options.environment = faultShim("elsewhere.wav", call);
        const ToolRun run = runTool({in, out, "-df", "-bs", "400"}, options);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(readFile(out), input);
    }
}

// A hard-linked output is written in place, so its old content is gone at
// the open; a failed final header leaves it empty rather than lying.
TEST(SafeOutput, FailedHeaderRewriteInPlaceLeavesAnEmptyFile) {
    ScratchDir dir;
    const Bytes input = canonicalWav(toneFrames(1000, 15000, 9));
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    writeFile(in, input);
    writeFile(out, oldOutput);
    ASSERT_EQ(link(out.c_str(), dir.path("other.wav").c_str()), 0);
    RunOptions options;
    options.environment = faultShim("out.wav", "write", {{"AFTER", std::to_string(44 + 4000)}});
    const ToolRun run = runTool({in, out, "-df", "-bs", "400"}, options);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.stderrText.ends_with("Can't write output file (" + out + "): Input/output error\nThe output file (" +
                                         out + ") was written in place: its old content is gone, it is left empty!\n"))
        << run.stderrText;
    EXPECT_TRUE(readFile(out).empty());
    EXPECT_TRUE(readFile(dir.path("other.wav")).empty());
}

TEST(SafeOutput, OldOutputsModeIsKept) {
    for (const mode_t mode : {0600u, 0640u}) {
        LongRun run;
        ASSERT_EQ(chmod(run.out.c_str(), mode), 0);
        const ToolRun result = runTool({run.in, run.out, "-df"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(readFile(run.out), run.input);
        struct stat info {};
        ASSERT_EQ(stat(run.out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
}

// The link stays a link and the file it names gets the output, also when
// that file does not exist yet.
TEST(SafeOutput, SymbolicLinkAsTheOutputStaysALink) {
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        LongRun run;
        fs::create_directory(run.dir.path("far"));
        const std::string target = run.dir.path("far/real.wav");
        if (!dangling) writeFile(target, oldOutput);
        const std::string link = run.dir.path("link.wav");
        ASSERT_EQ(symlink("far/real.wav", link.c_str()), 0);
        const ToolRun result = runTool({run.in, link, "-df"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(readFile(target), run.input);
        EXPECT_TRUE(hiddenFiles(run.dir.path("far")).empty());
        EXPECT_TRUE(hiddenFiles(run.dir.dir()).empty());
    }
}

// Every name of a hard-linked output sees the new content.
TEST(SafeOutput, HardLinkedOutputIsWrittenInPlace) {
    LongRun run;
    const std::string other = run.dir.path("other.wav");
    ASSERT_EQ(link(run.out.c_str(), other.c_str()), 0);
    const ToolRun result = runTool({run.in, run.out, "-sw"});
    EXPECT_EQ(result.exitCode, 0);
    const Bytes expected = canonicalWav(swapped(framesOf(run.input, 44)));
    EXPECT_EQ(readFile(run.out), expected);
    EXPECT_EQ(readFile(other), expected);
}

// The output's blocks are set aside for an input-sized file before the
// audio is written; a trimmed output gives back what it did not fill, both
// as the hidden file renamed into place and written in place.
TEST(SafeOutput, TrimmedOutputsHoldNoBlocksBeyondTheirBytes) {
    std::vector<Frame> frames(2'000'000, Frame{0, 0});
    const std::vector<Frame> tone = toneFrames(4000, 20000, 5);
    std::copy(tone.begin(), tone.end(), frames.begin() + 1'000'000);
    const Bytes input = canonicalWav(frames);
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "in place" : "renamed");
        ScratchDir dir;
        const std::string in = dir.path("in.wav");
        const std::string out = dir.path("out.wav");
        writeFile(in, input);
        writeFile(out, oldOutput);
        if (hardLinked) {
            ASSERT_EQ(link(out.c_str(), dir.path("other.wav").c_str()), 0);
        }
        const ToolRun run = runTool({in, out, "-ctl", "100"});
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        struct stat written {};
        ASSERT_EQ(stat(out.c_str(), &written), 0);
        ASSERT_LT(written.st_size, 1'000'000);
        EXPECT_LE(written.st_blocks * 512, written.st_size + 65536) << "blocks set aside were kept";
    }
}

}  // namespace
}  // namespace tambrelo::test
