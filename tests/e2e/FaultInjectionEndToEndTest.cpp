// The built tool with calls failed from outside (the preloaded fault shim):
// a failed seek or read in the header's byte search, a stop signal while
// the output's open waits, and an allocation that fails outside the part
// buffer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// A header whose chunk walk fails (a chunk that runs past the end), then
// more bytes than one byte search reads, none of them spelling "data": the
// search gives up and puts the input back at offset 36.
Bytes searchGivesUp() {
    Bytes tail(70000);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return WavBytes().riff().fmt().raw("LIST").u32(0x7FFFFFFF).raw(tail).bytes();
}

struct HeaderFaultCase {
    const char* name;
    std::string call;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string message;  // after the path
};

// Every failure in the search ends the run as an input fault before any
// pass, and nothing is created: no byte that was not read is used as audio.
TEST(HeaderFault, FailedSeekOrReadInTheByteSearchEndsTheRun) {
    const std::vector<HeaderFaultCase> cases = {
        // The seek back to offset 36 after 65536 searched bytes.
        {"SeekBackAfterTheSearch", "lseek", {{"AFTER", "40000"}, {"NTH", "1"}}, std::string(std::strerror(EIO))},
        {"ReadInTheSearch", "read", {{"AFTER", "5000"}}, std::string(std::strerror(EIO))},
        {"SeekBackWithAnotherReason", "lseek", {{"AFTER", "40000"}, {"ERRNO", "22"}},
         std::string(std::strerror(EINVAL))},
    };
    for (const HeaderFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string in = dir.path("in.wav");
        const std::string out = dir.path("out.wav");
        writeFile(in, searchGivesUp());
        for (const char* step : {"-df", "-nr"}) {
            SCOPED_TRACE(step);
            RunOptions options;
            options.environment = faultShim("in.wav", c.call, c.settings);
            const ToolRun run = runTool({in, out, step}, options);
            EXPECT_EQ(run.exitCode, 5);
            const std::string verb = c.call == "lseek" ? "seek in" : "read";
            // The search found no tag, which the header warning says first.
            EXPECT_EQ(run.stderrText, "Warning! Incorrect wav header, infile/outfile may be corrupt!\n\nCan't " + verb +
                                          " input file (" + in + "): " + c.message + "\n");
            EXPECT_FALSE(fileExists(out));
        }
    }
}

// Without the shim's fault the same file is read as the fallback gives it:
// the audio from offset 36 on, with the header warning. The cases above
// fail for their fault alone.
TEST(HeaderFault, TheSameFileWithoutAFaultIsCopied) {
    const Bytes file = searchGivesUp();
    const ScratchRun files(file);
    RunOptions options;
    options.environment = faultShim("in.wav", "lseek", {{"AFTER", "999999999"}});
    const ToolRun run = files.run({"-df"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const Bytes out = files.output();
    ASSERT_EQ(out.size(), 44 + ((file.size() - 36) & ~std::size_t{3}));
    EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), file.begin() + 36));
}

// An open that waits (here on a FIFO, inside the shim's open of the output)
// ends at once with 128 + n when a stop signal comes, for each of them.
TEST(OutputOpen, StopSignalEndsAWaitingOpen) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(signalNumber);
        const ScratchRun files(canonicalWav(toneFrames(2000, 9000)));
        const std::string fifo = files.path("wait.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        RunOptions options;
        options.environment = faultShim("out.wav", "open", {{"WAIT_FIFO", fifo}});
        options.trigger = "fault shim: open waits\n";
        options.signalOnTrigger = signalNumber;
        options.timeoutSeconds = 10;
        const ToolRun run = files.run({"-sw"}, options);
        EXPECT_TRUE(run.triggerSeen);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 128 + signalNumber);
        EXPECT_EQ(run.stderrText, "fault shim: open waits\n\nNo output written: the output file (" + files.out +
                                      ") was not made!\n");
        EXPECT_FALSE(fileExists(files.out));
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMBRELO_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAMBRELO_UNDER_ASAN 1
#endif

// AddressSanitizer serves every allocation itself, so the shim's malloc is
// never called there: this case exists only in builds without it.
#ifndef TAMBRELO_UNDER_ASAN
// The level tables of the analysis are allocated by the pass; when that
// fails the run names the failure and ends with the internal-error code.
TEST(InternalError, FailedAllocationOutsideTheBufferEndsWithCode8) {
    const ScratchRun files(canonicalWav(toneFrames(4000, 9000)));
    RunOptions options;
    options.environment = faultShim("", "malloc", {{"AFTER", "100000"}});
    const ToolRun run = files.run({"-nr", "-ncl", "5"}, options);
    EXPECT_EQ(run.exitCode, 8);
    EXPECT_TRUE(run.stderrText.ends_with("\nInternal error: std::bad_alloc\n")) << run.stderrText;
    EXPECT_FALSE(fileExists(files.out));
}
#endif

}  // namespace
}  // namespace tambrelo::test
