/*
 * Runs the tool on a WAV file written to a scratch directory and compares the exit status, the
 * output bytes and the progress text.
 */
#include <gtest/gtest.h>

#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

TEST(CopySwap, DuplicateCopiesAudioBehindFreshHeader) {
    ScratchDir dir;
    const Bytes input = canonicalWav(toneFrames(1000, 12000));
    writeFile(dir.path("in.wav"), input);
    const ToolRun run = runTool({dir.path("in.wav"), dir.path("out.wav"), "-df"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(readFile(dir.path("out.wav")), input);
    // Compared whole, so a changed space or carriage return fails.
    EXPECT_EQ(run.stderrText, "\rRead    ... part  1/1 (    3/3 kbytes) \rProcess \rWrite   ...\n");
}

}  // namespace
}  // namespace tambrelo::test
