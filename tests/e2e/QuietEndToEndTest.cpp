// -q: no status line, warnings and errors as whole lines as they come, and
// after the run one key=value summary line for logs and scripts.

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// Five quiet frames, ten loud ones, seven quiet ones.
std::vector<Frame> quietLoudQuiet() {
    std::vector<Frame> frames(5, Frame{3, -3});
    for (int i = 0; i < 10; ++i) frames.push_back(Frame{static_cast<std::int16_t>(8000 + i), -12000});
    frames.insert(frames.end(), 7, Frame{-2, 2});
    return frames;
}

std::string summary(const std::string& words, const std::string& out) { return words + " output=" + out + "\n"; }

// The whole standard error of a quiet run: the lines it prints, in order,
// without a carriage return, the summary last.
TEST(Quiet, SummaryLineAfterTheRunAndNoStatusLine) {
    struct QuietCase {
        std::string name;
        Bytes input;
        std::vector<std::string> options;
        std::string before;  // the lines before the summary
        std::string words;
        int exitCode;
    };
    const Bytes tone = canonicalWav(quietLoudQuiet());
    const Bytes oddTone = canonicalWav(concat(frameBytes(quietLoudQuiet()), Bytes{1, 2}));
    const std::vector<QuietCase> cases = {
        {"FixedGainAndTrim", tone, {"-ndb", "30", "-ctl", "100", "-bs", "8"}, "",
         "outcome=ok exit=0 gain_db=+3.0 gain_source=fixed-db clipped=0 trim_start_frames=5 trim_end_frames=6 "
         "frames_written=11",
         0},
        {"Copy", tone, {"-df", "-bs", "8"}, "",
         "outcome=ok exit=0 gain_db=none gain_source=none clipped=0 trim_start_frames=0 trim_end_frames=0 "
         "frames_written=22",
         0},
        {"NegativeFixedGain", tone, {"-ndb", "-45", "-nri"}, "",
         "outcome=ok exit=0 gain_db=-4.5 gain_source=fixed-db clipped=0 trim_start_frames=0 trim_end_frames=0 "
         "frames_written=22",
         0},
        // Warnings keep their text, as whole lines; the new line that would
        // end a status line is left out.
        {"WarningAndNothingToDo", oddTone, {}, "The input file is not a 16 bit stereo wave!\nOutfile will be truncated!\n"
         "Nothing to do. Exiting.\n",
         "outcome=nothing-to-do exit=1 gain_db=none gain_source=none clipped=0 trim_start_frames=0 "
         "trim_end_frames=0 frames_written=0",
         1},
        {"AnalysisOnly", tone, {"-na"}, "Nothing to do. Exiting.\n",
         "outcome=nothing-to-do exit=1 gain_db=none gain_source=none clipped=0 trim_start_frames=0 "
         "trim_end_frames=0 frames_written=0",
         1},
        {"NoBuffer", tone, {"-df", "-bs", "0"}, "Can't alloc buffer (0 bytes)!\n",
         "outcome=buffer exit=3 gain_db=none gain_source=none clipped=0 trim_start_frames=0 trim_end_frames=0 "
         "frames_written=0",
         3},
    };
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRun files(c.input);
        files.out = files.path("out file.wav");  // the path last, blanks and all
        std::vector<std::string> options = c.options;
        options.push_back("-q");
        const ToolRun run = files.run(options);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.stderrText, c.before + summary(c.words, files.out));
    }
}

// The summary's figures are the report's, for a gain the analysis chose and
// for samples a fixed gain clamped; a status line never shows.
TEST(Quiet, FiguresAgreeWithTheReport) {
    std::vector<Frame> loud = quietLoudQuiet();
    loud.push_back(Frame{30000, -29000});
    for (const std::vector<std::string>& gain : {std::vector<std::string>{"-nr"}, {"-ndb", "60"}, {"-nri", "-sw"}}) {
        SCOPED_TRACE(gain[0]);
        const ScratchRun files(canonicalWav(gain[0] == "-ndb" ? loud : quietLoudQuiet()));
        std::vector<std::string> options = gain;
        options.insert(options.end(), {"-q", "-rep", files.path("r.json")});
        const ToolRun run = files.run(options);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(run.stderrText.find('\r'), std::string::npos);
        const Bytes text = readFile(files.path("r.json"));
        const nlohmann::json report = nlohmann::json::parse(text.begin(), text.end());
        const nlohmann::json& g = report["gain"];
        ASSERT_TRUE(g.is_object());
        std::uint64_t clipped = 0;
        for (const auto& channel : g["clamped"]) clipped += channel.get<std::uint64_t>();
        char db[32];
        std::snprintf(db, sizeof db, "%+.1f", std::round(g["db"].get<double>() * 10.0) / 10.0);
        const std::string words = "outcome=ok exit=0 gain_db=" + std::string(db) + " gain_source=" +
                                  g["source"].get<std::string>() + " clipped=" + std::to_string(clipped) +
                                  " trim_start_frames=0 trim_end_frames=0 frames_written=" +
                                  std::to_string(report["output"]["frames"].get<std::uint64_t>());
        EXPECT_TRUE(run.stderrText.ends_with(summary(words, files.out))) << run.stderrText;
        if (gain[0] == "-ndb") {
            EXPECT_GT(clipped, 0U);
        }
    }
}

// A signal: the message that no output was written, then the summary that
// says so too.
TEST(Quiet, SignalStopSaysNothingWasWritten) {
    const ScratchRun files(canonicalWav(toneFrames(20000, 12000, 3)));
    // Held at its first read (the fault shim), the run gets the signal there.
    RunOptions options;
    options.signalOnTrigger = SIGTERM;
    options.trigger = "fault shim: read waits\n";
    options.environment = faultShim("/in.wav", "read", {{"WAIT_FIFO", files.path("hold.fifo")}});
    ASSERT_EQ(mkfifo(files.path("hold.fifo").c_str(), 0600), 0);
    const std::string fifo = files.path("hold.fifo");
    options.onTrigger = [fifo]() {
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) close(writer);
    };
    const ToolRun run = files.run({"-df", "-bs", "4", "-q"}, options);
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 143);
    EXPECT_EQ(run.stderrText, "fault shim: read waits\nNo output written: the output file (" + files.out +
                                  ") was not made!\n" +
                                  summary("outcome=signal exit=143 gain_db=none gain_source=none clipped=0 "
                                          "trim_start_frames=0 trim_end_frames=0 frames_written=0",
                                          files.out));
}

}  // namespace
}  // namespace tambrelo::test
