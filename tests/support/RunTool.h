#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tambrelo::test {

// Path of the built tool, handed in by CMake.
std::string toolPath();

enum class StdinKind { DevNull, ClosedPipe, Terminal };

// How a test runs the tool.
struct RunOptions {
    StdinKind stdinKind = StdinKind::DevNull;
    // Typed on the terminal before the tool starts.
    std::string keyBeforeStart;
    // Once standard error contains trigger, type keyOnTrigger on the
    // terminal or send signalOnTrigger to the tool.
    std::string trigger;
    std::string keyOnTrigger;
    int signalOnTrigger = 0;
    // Run once the trigger appears, while the tool is held stopped (SIGSTOP
    // before, SIGCONT after), so the test can change the world at a known
    // point of the run.
    std::function<void()> onTrigger;
    // Words placed before the tool, such as a command that runs it as
    // another user; looked up in PATH.
    std::vector<std::string> prefix;
    // A binary to run in place of the built tool (a copy another user can
    // reach); empty for the built tool.
    std::string tool;
};

struct ToolRun {
    int exitCode = -1;        // -1 when ended by a signal
    int endSignal = 0;        // the signal that ended it, if any
    std::string stderrText;   // everything on standard error
    std::string stdoutText;   // everything on standard output
    bool triggerSeen = false;
    bool terminalRestored = true;  // terminal settings equal before and after
};

// Runs the tool with args (word 1 on) and waits for it.
ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options = {});

// A temporary directory, removed with everything in it.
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

}  // namespace tambrelo::test
