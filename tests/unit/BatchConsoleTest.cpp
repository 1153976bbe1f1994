// What a batch shows while it runs, and the keyboard its jobs share: the
// lines of one file whole and apart from the progress line, none of the
// run's status texts, and one key heard by every job as a stop.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/BatchConsole.h"
#include "app/BatchJobs.h"
#include "platform/Messages.h"
#include "platform/Reporter.h"
#include "support/RunTool.h"
#include "support/ScriptedKeyboard.h"

namespace tambrelo {
namespace {

FileResult resultOf(ExitWord word, std::vector<std::string> lines = {}) {
    FileResult result;
    result.outcome = word;
    result.lines = std::move(lines);
    return result;
}

TEST(BatchReporter, KeepsWholeLinesAndLeavesOutTheStatusTexts) {
    std::string text;
    const Reporter reporter(text);
    reporter.print(msg::analysisStart);
    reporter.print(msg::passRead, 1, 2, 3, 4);
    reporter.print(msg::headerRepair, "RIFF size 1 is not the file length - 8 (2)");
    reporter.print(msg::nothingToDo);
    EXPECT_EQ(text, "Warning! RIFF size 1 is not the file length - 8 (2)!\n\nNothing to do. Exiting.");
}

// A run of a batch given -q asks its reporter for quiet mode: the text it
// collects stays the batch's, and nothing goes to a stream.
TEST(BatchReporter, StaysCollectingInQuietMode) {
    std::string text;
    const Reporter quiet = Reporter(text).withMode(Reporter::Mode::Quiet);
    quiet.print(msg::analysisStart);
    quiet.print(msg::headerRepair, "RIFF size 1 is not the file length - 8 (2)");
    quiet.endLine();
    EXPECT_EQ(text, "Warning! RIFF size 1 is not the file length - 8 (2)!\n");
}

TEST(BatchConsole, PlainLinesOffATerminalAndOnlyTheMustReadOnesWhenQuiet) {
    const BatchFile ok{"in/a.wav", "out/a.wav", 100};
    const BatchFile bad{"in/b.wav", "out/b.wav", 50};
    const struct {
        bool quiet;
        std::string expected;
    } cases[] = {
        {false, "ok in/a.wav\nnothing-to-do in/a.wav: Nothing to do. Exiting.\n"
                "too-short in/b.wav: Input file too short! (4 bytes)\nnot-started in/a.wav\n"},
        {true, "too-short in/b.wav: Input file too short! (4 bytes)\nnot-started in/a.wav\n"},
    };
    for (const auto& row : cases) {
        test::TempStream stream;
        BatchConsole console(stream.get(), false, row.quiet);
        console.begin(msg::batchFilesPhase, 4, 350);
        console.tick();
        console.fileDone(ok, resultOf(ExitWord::Ok));
        console.fileDone(ok, resultOf(ExitWord::NothingToDo, {"Nothing to do. Exiting."}));
        console.fileDone(bad, resultOf(ExitWord::TooShort, {"Input file too short! (4 bytes)"}));
        console.fileDone(ok, FileResult{});
        console.finish();
        EXPECT_EQ(stream.text(), row.expected) << row.quiet;
    }
}

TEST(BatchConsole, OnATerminalALineClearsTheProgressLineAndRedrawsIt) {
    test::TempStream stream;
    BatchConsole console(stream.get(), true, false);
    console.begin(msg::batchFilesPhase, 3, 3145728);
    console.fileDone({"in/a.wav", "out/a.wav", 1048576}, resultOf(ExitWord::Ok));
    console.tick();
    console.fileDone({"in/b.wav", "out/b.wav", 1048576}, resultOf(ExitWord::Ok, {"Warning! Something!"}));
    // A file stopped in flight ends, but its bytes were never done.
    console.fileDone({"in/c.wav", "out/c.wav", 1048576}, resultOf(ExitWord::Signal));
    console.finish();
    const std::string text = stream.text();
    // The ok file has no line of its own; the progress line counts it.
    EXPECT_EQ(text.find("ok in/a.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\033[KFiles 1/3  1.0/3.0 MiB"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\033[Kok in/b.wav: Warning! Something!\n\r\033[KFiles 2/3  2.0/3.0 MiB"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\033[Ksignal in/c.wav\n\r\033[KFiles 3/3  2.0/3.0 MiB"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\033[K")) << text;
}

TEST(BatchKeyboard, OneKeyStopsEveryJobAsASignalWouldAndIsReadOnce) {
    test::ScriptedKeyboard console(2);
    BatchKeyboard keyboard(console);
    EXPECT_EQ(pollStop(keyboard), StopReason::None);
    EXPECT_FALSE(keyboard.pressed());
    std::vector<StopReason> seen(4, StopReason::None);
    std::vector<std::thread> jobs;
    for (StopReason& stop : seen) {
        jobs.emplace_back([&keyboard, &stop] {
            while (stop == StopReason::None) stop = pollStop(keyboard);
        });
    }
    for (std::thread& job : jobs) job.join();
    for (const StopReason stop : seen) EXPECT_EQ(stop, StopReason::Signal);
    EXPECT_TRUE(keyboard.pressed());
    EXPECT_TRUE(batchStopping(keyboard));
    EXPECT_EQ(console.keysRead, 1);
}

}  // namespace
}  // namespace tambrelo
