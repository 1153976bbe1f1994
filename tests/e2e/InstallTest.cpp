#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

namespace fs = std::filesystem;

// Every regular file under root, as a path relative to it, sorted.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string sourceFile(const std::string& name) { return std::string(TAMBRELO_SOURCE_DIR) + "/" + name; }

// One install per test run: cmake --install writes its manifest into the
// build tree, so two installs at once from the same tree would race.
TEST(Install, IntoTemporaryPrefixHoldsToolManualAndReadmeAndRuns) {
    ScratchDir dir;
    const std::string prefix = dir.path("prefix");
    const ToolRun install =
        runProgram(TAMBRELO_CMAKE_COMMAND, {"--install", TAMBRELO_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.exitCode, 0) << install.stdoutText << install.stderrText;

    const std::vector<std::string> expected{"bin/tambrelo", "share/doc/tambrelo/README.md",
                                            "share/man/man1/tambrelo.1"};
    EXPECT_EQ(filesUnder(prefix), expected);
    EXPECT_EQ(readFile(prefix + "/share/man/man1/tambrelo.1"), readFile(sourceFile("man/tambrelo.1")));
    EXPECT_EQ(readFile(prefix + "/share/doc/tambrelo/README.md"), readFile(sourceFile("README.md")));

    // The installed copy, not the one in the build tree, does a real run.
    const std::string installed = prefix + "/bin/tambrelo";
    const ToolRun usage = runProgram(installed, {});
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_EQ(usage.stderrText.rfind(std::string("tambrelo " TAMBRELO_PROJECT_VERSION ": "), 0), 0u) << usage.stderrText;

    const std::vector<Frame> frames{{100, -200}, {-32768, 32767}, {0, 1}, {12345, -12345}};
    std::vector<Frame> swapped;
    for (const Frame& frame : frames) swapped.push_back({frame.right, frame.left});
    writeFile(dir.path("in.wav"), canonicalWav(frames));
    const ToolRun run = runProgram(installed, {dir.path("in.wav"), dir.path("out.wav"), "-sw"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "\rRead    ... part  1/1 (    0/0 kbytes) \rProcess \rWrite   ...\n");
    EXPECT_EQ(readFile(dir.path("out.wav")), canonicalWav(swapped));
}

}  // namespace
}  // namespace tambrelo::test
