#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "app/RunSequence.h"
#include "platform/Console.h"
#include "platform/Reporter.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

constexpr const char* terminatedEnd = "\rTerminated \n";

Bytes numberedAudio(std::size_t length) {
    Bytes audio(length);
    for (std::size_t i = 0; i < length; ++i) audio[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    return audio;
}

// What an output stopped by a key or a signal must be: a WAV whose header
// counts exactly the audio behind it, which is the input's audio up to there.
// Returns the data size the header gives.
std::uint32_t expectCompletePrefix(const Bytes& output, const Bytes& input) {
    EXPECT_GE(output.size(), 44U);
    if (output.size() < 44) return 0;
    const std::uint32_t dataSize = le32At(output, 40);
    EXPECT_EQ(output.size(), 44U + dataSize);
    EXPECT_EQ(le32At(output, 4), dataSize + 36);
    EXPECT_EQ(std::string(output.begin() + 36, output.begin() + 40), "data");
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 4), Bytes(input.begin(), input.begin() + 4));
    EXPECT_EQ(Bytes(output.begin() + 8, output.begin() + 36), Bytes(input.begin() + 8, input.begin() + 36));
    if (output.size() == 44U + dataSize && input.size() >= 44U + dataSize) {
        EXPECT_TRUE(std::equal(output.begin() + 44, output.end(), input.begin() + 44)) << "audio differs";
    }
    return dataSize;
}

// 20,000 parts of one frame each: a run long enough that a key typed
// after its first part still finds most parts ahead. Standard error goes
// to a pipe that the test drains, so the tool cannot run far ahead of it.
struct ManyParts : ScratchRun {
    static constexpr std::size_t audioBytes = 80000;
    static const Bytes& manyPartsInput() {
        static const Bytes bytes = canonicalWav(numberedAudio(audioBytes));
        return bytes;
    }
    ManyParts() : ScratchRun(manyPartsInput()) {}
    std::vector<std::string> args(const std::string& output = "out.wav") const {
        return {in, dir.path(output), "-df", "-bs", "4"};
    }
    const Bytes& input = manyPartsInput();
};

// A key pressed once the run has started, before its first part, stops it
// there: the output is the header alone.
TEST(KeyPress, WaitingBeforeTheFirstPart) {
    ManyParts file;
    const ToolRun run = runTool(file.args(), keyAfterTheStart(file.dir.dir(), "x"));
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.stderrText, std::string(readWaitNote) + terminatedEnd);
    EXPECT_TRUE(run.terminalRestored);
    const Bytes output = file.output();
    EXPECT_EQ(output.size(), 44U);
    EXPECT_EQ(expectCompletePrefix(output, file.input), 0U);
}

// Keys typed before the run began (type-ahead meant for the shell) are
// dropped when the terminal mode is set up: they neither stop the run nor
// stay behind for the next one.
TEST(KeyPress, TypedBeforeTheStartDoesNotCount) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-df", "-bs", "4"},
                                                    std::vector<std::string>{"-nr", "-df", "-bs", "4"}}) {
        SCOPED_TRACE(options[0]);
        ManyParts file;
        RunOptions how;
        how.stdinKind = StdinKind::Terminal;
        how.keyBeforeStart = "x\x1b[A";
        const ToolRun run = file.run(options, how);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText.find("Terminated"), std::string::npos);
        EXPECT_EQ(countOf(run.stderrText, "\rWrite   ..."), 20000U);
        EXPECT_EQ(file.output(), file.input);
        EXPECT_TRUE(run.terminalRestored);
    }
}

TEST(KeyPress, AfterTheFirstReadLine) {
    ManyParts file;
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    options.trigger = "\rRead    ... part  1/20000 ";
    options.keyOnTrigger = "x";
    const ToolRun run = runTool(file.args(), options);
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.stderrText.ends_with(std::string("\rWrite   ...") + terminatedEnd)) << run.stderrText.substr(0, 200);
    EXPECT_EQ(countOf(run.stderrText, "Terminated"), 1U);
    EXPECT_TRUE(run.echoOffAtTrigger);
    EXPECT_TRUE(run.terminalRestored);

    const std::uint32_t written = expectCompletePrefix(file.output(), file.input);
    EXPECT_GT(written, 0U);
    EXPECT_LT(written, ManyParts::audioBytes);
    // Every part that was read was written, and counted.
    EXPECT_EQ(countOf(run.stderrText, "\rWrite   ..."), written / 4);
    EXPECT_EQ(countOf(run.stderrText, "\rRead    "), written / 4);
}

TEST(KeyPress, ArrowKeyCountsAsOnePress) {
    // The analysis pass takes the key; if part of the arrow's three bytes
    // were left, they would stop the processing pass as a second press.
    const Bytes input = canonicalWav(numberedAudio(4000));
    const ScratchRun files(input);
    const ToolRun run = files.run({"-nr", "-df", "-bs", "1024"}, keyAfterTheStart(files.dir.dir(), "\x1b[A"));
    ASSERT_TRUE(run.triggerSeen);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.stderrText,
              std::string(readWaitNote) +
              "\rAnalize ... \rTerminated  "
              "\rRead    ... part  1/4 (    1/3 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  2/4 (    2/3 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  3/4 (    3/3 kbytes) \rProcess \rWrite   ..."
              "\rRead    ... part  4/4 (    3/3 kbytes) \rProcess \rWrite   ...\n");
    // The interrupted analysis leaves a plain copy.
    EXPECT_EQ(files.output(), input);
    EXPECT_TRUE(run.terminalRestored);
}

// A stop signal ends the pass where a key would, but unlike a key it keeps
// no partial result: the hidden file goes, the output path stays as it was
// (here: absent), and the message says so.
TEST(StopSignal, EndsThePassLikeAKey) {
    struct SignalCase {
        std::string name;
        StdinKind stdinKind;
        int signalNumber;     // sent to the tool, or 0
        std::string typed;    // typed on its terminal
        int exitCode;
    };
    const SignalCase cases[] = {
        {"SigintOnTerminal", StdinKind::Terminal, SIGINT, "", 130},
        {"SigtermOnTerminal", StdinKind::Terminal, SIGTERM, "", 143},
        {"SigintWithoutTerminal", StdinKind::DevNull, SIGINT, "", 130},
        {"SigtermWithoutTerminal", StdinKind::ClosedPipe, SIGTERM, "", 143},
        {"SigquitOnTerminal", StdinKind::Terminal, SIGQUIT, "", 131},
        {"Sigusr1", StdinKind::Terminal, SIGUSR1, "", 138},
        {"Sigusr2WithoutTerminal", StdinKind::DevNull, SIGUSR2, "", 140},
        // The terminal still turns Ctrl-C and Ctrl-\ into signals while the tool runs.
        {"CtrlCTyped", StdinKind::Terminal, 0, "\x03", 130},
        {"CtrlBackslashTyped", StdinKind::Terminal, 0, "\x1c", 131},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManyParts file;
        RunOptions options;
        options.stdinKind = c.stdinKind;
        options.trigger = "\rRead    ... part  1/20000 ";
        options.signalOnTrigger = c.signalNumber;
        options.keyOnTrigger = c.typed;
        const ToolRun run = runTool(file.args(), options);
        ASSERT_TRUE(run.triggerSeen);
        EXPECT_EQ(run.endSignal, 0) << "killed instead of stopping";
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.stderrText.ends_with(std::string("\rWrite   ...") + terminatedEnd +
                                             "No output written: the output file (" + file.out +
                                             ") was not made!\n"))
            << run.stderrText.substr(run.stderrText.size() - std::min<std::size_t>(200, run.stderrText.size()));
        EXPECT_EQ(countOf(run.stderrText, "Terminated"), 1U);
        EXPECT_TRUE(run.terminalRestored);
        EXPECT_FALSE(fileExists(file.out));
        EXPECT_TRUE(hiddenFiles(file.dir.dir()).empty());
        const std::size_t parts = countOf(run.stderrText, "\rWrite   ...");
        EXPECT_GT(parts, 0U);
        EXPECT_LT(parts, 20000U);
    }
}

// A hang-up or Ctrl-C that the run was started with ignored (nohup, a
// background job) stays ignored: the run goes on to its whole output. A
// SIGTERM still stops it.
TEST(StopSignal, InheritedIgnoreOfHangUpAndInterruptIsKept) {
    struct IgnoreCase {
        int signalNumber;
        int exitCode;
        bool completes;
    };
    for (const IgnoreCase c : {IgnoreCase{SIGHUP, 0, true}, IgnoreCase{SIGINT, 0, true},
                               IgnoreCase{SIGTERM, 143, false}}) {
        SCOPED_TRACE(c.signalNumber);
        ManyParts file;
        RunOptions options;
        options.prefix = {"/bin/sh", "-c", "trap '' HUP INT TERM; exec \"$0\" \"$@\""};
        options.trigger = "\rRead    ... part  1/20000 ";
        options.signalOnTrigger = c.signalNumber;
        const ToolRun run = runTool(file.args(), options);
        ASSERT_TRUE(run.triggerSeen);
        EXPECT_EQ(run.endSignal, 0);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(countOf(run.stderrText, "Terminated"), c.completes ? 0U : 1U);
        EXPECT_EQ(fileExists(file.out), c.completes);
        if (c.completes) {
            EXPECT_EQ(file.output(), file.input);
        }
    }
}

TEST(StandardInput, NotATerminalNeverStopsTheRun) {
    struct StdinCase {
        std::string name;
        StdinKind kind;
        std::string pipeText;
    };
    const StdinCase cases[] = {
        {"DevNull", StdinKind::DevNull, ""},
        {"ClosedEmptyPipe", StdinKind::ClosedPipe, ""},
        {"ClosedPipeWithText", StdinKind::ClosedPipe, "x\n\x1b[A"},
        {"TerminalWithoutKey", StdinKind::Terminal, ""},
    };
    for (const StdinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManyParts file;
        RunOptions options;
        options.stdinKind = c.kind;
        options.pipeText = c.pipeText;
        const ToolRun run = runTool(file.args(), options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText.find("Terminated"), std::string::npos);
        EXPECT_EQ(countOf(run.stderrText, "\rWrite   ..."), 20000U);
        EXPECT_EQ(file.output(), file.input);
        EXPECT_TRUE(run.terminalRestored);
    }
}

// A keyboard that reports one key press at a chosen poll.
class ScriptedKeyboard final : public Keyboard {
public:
    explicit ScriptedKeyboard(int pressAtPoll) : pressAtPoll_(pressAtPoll) {}
    bool keyWaiting() override { return ++polls == pressAtPoll_ && !consumed; }
    void readKey() override { consumed = true; }
    int polls = 0;
    bool consumed = false;

private:
    int pressAtPoll_;
};

TEST(KeyPress, StopsBeforeThePartAfterIt) {
    ScratchDir dir;
    const Bytes input = canonicalWav(numberedAudio(40));
    writeFile(dir.path("in.wav"), input);
    const std::string in = dir.path("in.wav");
    const std::string out = dir.path("out.wav");
    // Five parts of 8 bytes; a key pressed while part k runs is seen at
    // the poll before part k + 1.
    for (int k = 0; k <= 5; ++k) {
        SCOPED_TRACE("key during part " + std::to_string(k));
        const char* argv[] = {"tambrelo", in.c_str(), out.c_str(), "-sw", "-bs", "8", nullptr};
        ScriptedKeyboard keyboard(k + 1);
        TempStream messages;
        const int exitCode = runSequence(6, argv, Reporter(messages.get()), &keyboard);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(keyboard.polls, k + 1 <= 5 ? k + 1 : 5);  // once per part, none after the stop
        EXPECT_EQ(keyboard.consumed, k < 5);
        const std::string text = messages.text();
        EXPECT_EQ(countOf(text, "\rWrite   ..."), static_cast<std::size_t>(k));
        EXPECT_EQ(text.ends_with(terminatedEnd), k < 5);
        const Bytes output = readFile(out);
        ASSERT_GE(output.size(), 44U);
        EXPECT_EQ(le32At(output, 40), static_cast<std::uint32_t>(8 * k));
        EXPECT_EQ(output.size(), 44U + 8U * static_cast<std::size_t>(k));
    }
}

}  // namespace
}  // namespace tambrelo::test
