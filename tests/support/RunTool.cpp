/*
 * Runs a program in a child process with a chosen standard input, environment and limits, and
 * reports its output and how it ended. A run is set up in the parent, forked, then followed by a
 * poll loop that gathers both output streams and acts once on a trigger text in standard error;
 * the child is reaped and the terminal settings compared last. Some helpers only build options for
 * such a run. Separate from this are scratch directories and temporary streams that clean up after
 * themselves.
 */
#include "support/RunTool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tambrelo::test {
namespace {

// A test that cannot set up its run has checked nothing: it fails, naming
// the call, rather than going on with a half-made run.
[[noreturn]] void setupFailed(const std::string& call) {
    // Reads errno, so it has to be called straight after the call that failed.
    throw std::runtime_error(call + " failed: " + std::strerror(errno));
}

// Compares the mode flags and control characters one by one; the separate speed fields and any
// padding in the struct do not count.
bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from what was taken; an error
        // ends it without a report.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Types text so that it is in the terminal's input queue before the tool
// starts: the pty hands written bytes to the reading side later, and a line
// that is not ended cannot be seen waiting, so the wait is made with line
// buffering off, which is then put back without dropping what was typed.
void typeAhead(int master, int slave, const termios& before, const std::string& text) {
    termios raw = before;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With a minimum of 0, a single waiting byte is enough for poll to find the terminal readable.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &raw) != 0) setupFailed("tcsetattr");
    writeAll(master, text);
    pollfd typed{slave, POLLIN, 0};
    if (poll(&typed, 1, 10000) != 1) setupFailed("poll");
    // TCSANOW keeps the input queue; TCSAFLUSH would discard the typed text here.
    if (tcsetattr(slave, TCSANOW, &before) != 0) setupFailed("tcsetattr");
}

}  // namespace

// The shim's note on standard error is the trigger: runProgram then types the key, waits until it
// is in the input queue, and only after that calls onTrigger, which lets the read go on.
RunOptions keyAfterTheStart(const std::string& folder, const std::string& key, const std::string& inputName) {
    const std::string fifo = folder + "/hold.fifo";
    // A FIFO left by an earlier run in the same folder is used again.
    if (mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) setupFailed("mkfifo");
    RunOptions options;
    options.stdinKind = StdinKind::Terminal;
    options.environment = faultShim("/" + inputName, "read", {{"WAIT_FIFO", fifo}});
    options.trigger = readWaitNote;
    options.keyOnTrigger = key;
    options.onTrigger = [fifo]() {
        // Opening for writing blocks until the FIFO has a reader, so the open meets the waiting
        // side and the close then gives it end of file.
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) close(writer);
    };
    return options;
}

std::string toolPath() { return TAMBRELO_BIN; }

std::string faultShimPath() { return TAMBRELO_FAULT_SHIM; }

std::vector<std::pair<std::string, std::string>> faultShim(
    const std::string& pathPart, const std::string& call,
    const std::vector<std::pair<std::string, std::string>>& more) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"LD_PRELOAD", faultShimPath()}, {"TAMBRELO_FAULT_PATH", pathPart}, {"TAMBRELO_FAULT_CALL", call}};
    // A pair such as {"NTH", "2"} becomes TAMBRELO_FAULT_NTH=2.
    for (const auto& [name, value] : more) environment.emplace_back("TAMBRELO_FAULT_" + name, value);
    return environment;
}

// LD_PRELOAD is carried out by the dynamic loader, so a run that sets it gets the
// TAMBRELO_DYNAMIC_BIN binary. A binary named in options.tool still takes precedence over either.
ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options) {
    const bool preloads = std::any_of(options.environment.begin(), options.environment.end(),
                                      [](const auto& variable) { return variable.first == "LD_PRELOAD"; });
    return runProgram(preloads ? std::string(TAMBRELO_DYNAMIC_BIN) : toolPath(), args, options);
}

ToolRun runProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    ToolRun run;
    int errPipe[2];
    int outPipe[2];
    // Close-on-exec leaves the program only its copies on 0, 1 and 2. If it inherited the write
    // end of its own input pipe, it would never see the end of its input.
    if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) setupFailed("pipe2");
    int inPipe[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    termios before{};
    if (options.stdinKind == StdinKind::Terminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) setupFailed("openpty");
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Taken before anything is typed or started, as the settings that the end of the run is
        // compared with.
        tcgetattr(slave, &before);
        if (!options.keyBeforeStart.empty()) typeAhead(master, slave, before, options.keyBeforeStart);
    } else if (options.stdinKind == StdinKind::ClosedPipe) {
        if (pipe2(inPipe, O_CLOEXEC) != 0) setupFailed("pipe2");
    }

    std::vector<std::string> words = options.prefix;
    words.push_back(options.tool.empty() ? program : options.tool);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here on.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) setupFailed("fork");
    if (child == 0) {
        // Set in the child only, so the test process keeps its own environment.
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        int in = -1;
        if (options.stdinKind == StdinKind::Terminal) {
            // The order matters: only a session leader without a controlling terminal can take
            // one, and setsid makes the child that.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            in = slave;
        } else if (options.stdinKind == StdinKind::ClosedPipe) {
            in = inPipe[0];
        } else {
            in = open("/dev/null", O_RDONLY);
        }
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (options.fileSizeLimit != 0) {
            const auto size = static_cast<rlim_t>(options.fileSizeLimit);
            const rlimit limit{size, size};
            // Exit code 126 tells a limit that could not be set from 127, a program that could not
            // be started. _exit skips the exit handlers and stream buffers copied from the test
            // process.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
            // An ignored signal stays ignored across exec, so the default is put back here.
            signal(SIGXFSZ, SIG_DFL);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held these write ends open, its reads would never reach end of file and the
    // loop below would not finish.
    close(errPipe[1]);
    close(outPipe[1]);
    if (inPipe[0] >= 0) close(inPipe[0]);
    if (inPipe[1] >= 0) {
        writeAll(inPipe[1], options.pipeText);  // small enough for the pipe's buffer
        close(inPipe[1]);                       // standard input at its end
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool errOpen = true;
    bool outOpen = true;
    bool reaped = false;
    int status = 0;
    // The loop ends when both streams are closed, not when the child exits, so output still in the
    // pipes is collected.
    while (errOpen || outOpen) {
        pollfd fds[3] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int count = master >= 0 ? 3 : 2;
        // poll skips an entry whose descriptor is negative and leaves its revents at 0.
        if (!errOpen) fds[0].fd = -1;
        if (!outOpen) fds[1].fd = -1;
        // Waking at least once a second lets the deadline be checked even when the program is
        // silent.
        if (poll(fds, static_cast<nfds_t>(count), 1000) < 0 && errno != EINTR) break;
        if (!run.timedOut && std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(child, SIGKILL);
        }
        char chunk[4096];
        // Any event leads to a read, a hang-up included; the read then returns 0 and marks the
        // stream closed.
        if (fds[0].revents != 0) {
            const ssize_t n = read(errPipe[0], chunk, sizeof chunk);
            if (n <= 0) {
                errOpen = false;
            } else {
                run.stderrText.append(chunk, static_cast<std::size_t>(n));
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = read(outPipe[0], chunk, sizeof chunk);
            if (n <= 0) {
                outOpen = false;
            } else {
                run.stdoutText.append(chunk, static_cast<std::size_t>(n));
            }
        }
        // Drain the terminal's echo so the tool never blocks on it.
        if (count == 3 && (fds[2].revents & POLLIN) != 0) (void)read(master, chunk, sizeof chunk);
        // Searches all the text so far, so a trigger split over two reads is still found.
        if (!run.triggerSeen && !options.trigger.empty() &&
            run.stderrText.find(options.trigger) != std::string::npos) {
            run.triggerSeen = true;
            if (slave >= 0) {
                termios during{};
                // Both ends of the pty stay open here, so the slave shows the settings the tool
                // has made. The masked value is 0 only when echo and line buffering are both off.
                run.echoOffAtTrigger =
                    tcgetattr(slave, &during) == 0 && (during.c_lflag & (ECHO | ICANON)) == 0;
            }
            // A held tool is stopped before the key is typed, so the key is
            // sure to be waiting when it goes on.
            bool held = false;
            if (options.whileHeld && !reaped) {
                kill(child, SIGSTOP);
                int stopped = 0;
                // SIGSTOP takes effect some time after kill returns; WUNTRACED makes waitpid
                // report the stop as well as an end.
                if (waitpid(child, &stopped, WUNTRACED) == child && !WIFSTOPPED(stopped)) {
                    reaped = true;  // it ended before the stop landed
                    status = stopped;
                } else {
                    held = true;
                }
            }
            if (!options.keyOnTrigger.empty()) {
                writeAll(master, options.keyOnTrigger);
                if (options.onTrigger || held) {
                    // The pty hands written bytes to the reading side later;
                    // wait until the key is there.
                    pollfd typed{slave, POLLIN, 0};
                    (void)poll(&typed, 1, 10000);
                }
            }
            // A signal sent to a held tool, SIGKILL apart, stays pending until SIGCONT, so it
            // arrives after whileHeld has run.
            if (options.signalOnTrigger != 0) kill(child, options.signalOnTrigger);
            if (options.onTrigger) options.onTrigger();
            if (options.whileHeld) {
                // Called even if the tool ended before it could be stopped.
                options.whileHeld();
                if (held) kill(child, SIGCONT);
            }
        }
    }
    close(errPipe[0]);
    close(outPipe[0]);
    // A child can be waited for once only; if that happened at the trigger, status already holds
    // its end.
    if (!reaped) waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.endSignal = WTERMSIG(status);
    if (slave >= 0) {
        termios after{};
        tcgetattr(slave, &after);
        // The parent's own slave descriptor lets the settings be read after the program has gone.
        run.terminalRestored = sameTermios(before, after);
        close(slave);
        close(master);
    }
    return run;
}

// Lists names like ".out.wav.tambrelo-ab12CD", in no set order; both the leading dot and the
// ".tambrelo-" part are required.
std::vector<std::string> hiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' && name.find(".tambrelo-") != std::string::npos) names.push_back(name);
    }
    return names;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tambrelo-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so pattern is the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) setupFailed("mkdtemp");
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

TempStream::TempStream() : file_(std::tmpfile()) {
    if (file_ == nullptr) setupFailed("tmpfile");
}

// Once the delegated constructor is done the object counts as constructed, so a throw here still
// runs the destructor and closes the file.
TempStream::TempStream(const Bytes& contents) : TempStream() {
    if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), file_) != contents.size()) {
        setupFailed("fwrite");
    }
    std::rewind(file_);
}

TempStream::~TempStream() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string TempStream::text() const {
    std::string out;
    std::fflush(file_);
    // Going from writing to reading on one stream needs a flush or a reposition between; the
    // rewind also makes the read start at the first byte.
    std::rewind(file_);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) out.append(chunk, n);
    return out;
}

Bytes TempStream::bytes() const {
    const std::string all = text();
    return Bytes(all.begin(), all.end());
}

// Counts "aa" in "aaaa" as 2, since each search resumes after the last match. An empty what would
// never move the search on, so it returns 0 at once.
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    if (what.empty()) return count;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace tambrelo::test
