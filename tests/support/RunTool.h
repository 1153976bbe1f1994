#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/WavBytes.h"

namespace tambrelo::test {

// Path of the built tool, handed in by CMake.
std::string toolPath();

// Standard input of the run: /dev/null, a pipe whose write end is closed
// once pipeText is in it, or a pseudo-terminal that is the run's
// controlling terminal.
enum class StdinKind { DevNull, ClosedPipe, Terminal };

// How a test runs the tool.
struct RunOptions {
    StdinKind stdinKind = StdinKind::DevNull;
    // Typed on the terminal before the tool starts; the tool starts once
    // the key is in the terminal's input queue.
    std::string keyBeforeStart;
    // Once standard error contains trigger, type keyOnTrigger on the
    // terminal or send signalOnTrigger to the tool.
    std::string trigger;
    std::string keyOnTrigger;
    int signalOnTrigger = 0;
    // Put into the pipe of StdinKind::ClosedPipe before its write end closes.
    std::string pipeText;
    // A run still going after this long is killed, so a hang fails the
    // test instead of stalling the suite.
    int timeoutSeconds = 120;
    // Called once the trigger has been acted on, after a key typed on the
    // trigger has reached the terminal's input queue. A test that holds the
    // tool at a known point (an output FIFO) releases it here.
    std::function<void()> onTrigger;
    // Run once the trigger appears, while the tool is held stopped (SIGSTOP
    // before, SIGCONT after), so the test can change the world at a known
    // point of the run.
    std::function<void()> whileHeld;
    // Words placed before the tool, such as a command that runs it as
    // another user; looked up in PATH.
    std::vector<std::string> prefix;
    // A file size limit (RLIMIT_FSIZE) in bytes for the run, 0 for none;
    // the run starts with SIGXFSZ at its default, which ends a process.
    unsigned long long fileSizeLimit = 0;
    // A binary to run in place of the built tool (a copy another user can
    // reach); empty for the built tool.
    std::string tool;
    // Variables set in the run's environment, such as LD_PRELOAD and the
    // fault shim's settings (see faultShimPath).
    std::vector<std::pair<std::string, std::string>> environment;
};

// Path of the fault shim built with the tests (support/FaultShim.c, whose
// header comment lists its variables).
std::string faultShimPath();

// The environment that preloads the fault shim with the given settings:
// the file's path part, the failing call, then further NAME=value pairs
// without their TAMBRELO_FAULT_ prefix (AFTER, NTH, ERRNO, WAIT_FIFO).
std::vector<std::pair<std::string, std::string>> faultShim(
    const std::string& pathPart, const std::string& call,
    const std::vector<std::pair<std::string, std::string>>& more = {});

// Options for a run on a terminal that gets key once the run has started
// (its terminal mode set up) and before it reads anything of its input:
// the fault shim holds the first read of the file named inputName on a
// FIFO made in folder, and the FIFO lets it go once the key is waiting.
// Standard error then begins with the shim's "fault shim: read waits\n".
RunOptions keyAfterTheStart(const std::string& folder, const std::string& key,
                            const std::string& inputName = "in.wav");
inline constexpr const char* readWaitNote = "fault shim: read waits\n";

struct ToolRun {
    int exitCode = -1;        // -1 when ended by a signal
    int endSignal = 0;        // the signal that ended it, if any
    std::string stderrText;   // everything on standard error
    std::string stdoutText;   // everything on standard output
    bool triggerSeen = false;
    bool terminalRestored = true;  // terminal settings equal before and after
    bool echoOffAtTrigger = false;  // echo and line buffering were off when the trigger appeared
    bool timedOut = false;          // killed after timeoutSeconds
};

// How often what occurs in text, counting only occurrences that do not overlap.
std::size_t countOf(const std::string& text, const std::string& what);

// Runs the tool with args (word 1 on) and waits for it. A pipe, terminal or
// process that cannot be made fails the test (an exception names the call).
ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options = {});

// The same for any program, given by its path: an installed copy of the
// tool, or a helper such as cmake or groff.
ToolRun runProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A temporary directory, removed with everything in it. A directory that
// cannot be made fails the test (the constructor throws).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// The hidden temporary files the tool writes beside an output
// (".NAME.tambrelo-XXXXXX") that stand in folder.
std::vector<std::string> hiddenFiles(const std::string& folder);

// An anonymous temporary file, for code under test that prints to or
// reads from a FILE*. Closed with the object. A file that cannot be made
// fails the test.
class TempStream {
public:
    TempStream();
    // Holding contents, positioned at its start.
    explicit TempStream(const Bytes& contents);
    ~TempStream();
    TempStream(const TempStream&) = delete;
    TempStream& operator=(const TempStream&) = delete;
    std::FILE* get() const { return file_; }
    // Everything in the file; the position is left at its end.
    std::string text() const;
    Bytes bytes() const;

private:
    std::FILE* file_;
};

}  // namespace tambrelo::test
