// A batch's pictures (-pic DIR): one per file at its output's path with
// ".svg", and an index.html that headless Chromium loads from the folder
// with every file's row and picture, the album's figures on top.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Picture.h"
#include "support/PictureSupport.h"
#include "support/PngImage.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

namespace fs = std::filesystem;

// Headless Chromium on a local file, its profile in the scratch folder.
ToolRun chromium(const ScratchDir& dir, const std::string& file, const std::vector<std::string>& what) {
    const std::string browser = requireProgram("chromium", "chromium");
    if (browser.empty()) return {};
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--no-first-run", "--user-data-dir=" + dir.path("profile")};
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + file);
    RunOptions options;
    options.timeoutSeconds = 120;
    const ToolRun run = runProgram(browser, args, options);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    return run;
}

std::size_t rowsWith(const PngImage& png, PngImage::Pixel colour) {
    std::size_t rows = 0;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            if (near(png.at(x, y), colour, 6)) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// Three files, one in a subfolder and one whose name a URL must escape,
// normalized as an album: each picture where its output's path says, and
// a page with the album's gain on top and every file's row and picture.
TEST(BatchPictureEndToEnd, ThePageShowsEveryFileAndItsPicture) {
    const ScratchDir dir;
    fs::create_directories(dir.path("in/disc 2"));
    writeFile(dir.path("in/a.wav"), canonicalWav(toneFrames(30000, 8000, 1)));
    writeFile(dir.path("in/disc 2/b #2.wav"), canonicalWav(toneFrames(20000, 16000, 2)));
    writeFile(dir.path("in/c.wav"), canonicalWav(toneFrames(10000, 4000, 3)));
    const std::string pictures = dir.path("pics");
    const ToolRun run = runTool({"-bat", dir.path("out"), "-nr", "-alb", "-ctl", "100", "-pic", pictures, "-rep",
                                 dir.path("r.json"), "--", dir.path("in")});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::vector<std::string> names{"a.wav", "disc 2/b #2.wav", "c.wav"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(pictures + "/" + name + ".svg"));
        expectParses(pictures + "/" + name + ".svg");
        EXPECT_EQ(xpath(pictures + "/" + name + ".svg", "string(//*[local-name()='title'])"),
                  fs::path(name).filename().string());
    }
    const auto report = nlohmann::json::parse(readTextFile(dir.path("r.json")));
    std::array<char, 32> albumGain{};
    std::snprintf(albumGain.data(), albumGain.size(), "%+.2f dB", report["album"]["gain_db"].get<double>());

    const ToolRun dom = chromium(dir, pictures + "/index.html", {"--dump-dom"});
    const std::string& page = dom.stdoutText;
    EXPECT_EQ(countOf(page, "<tr class=\"file\""), 3U);
    EXPECT_EQ(countOf(page, "<img src="), 3U);
    for (const std::string& shown : {std::string("a.wav"), std::string("disc 2/b #2.wav"), std::string("c.wav"),
                                    std::string("src=\"disc%202/b%20%232.wav.svg\""), std::string(albumGain.data())}) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
    EXPECT_LT(page.find("<table class=\"album\">"), page.find("<table class=\"files\">"));
    // The largest file ran first, the smallest last.
    EXPECT_LT(page.find(">a.wav<"), page.find(">disc 2/b #2.wav<"));
    EXPECT_LT(page.find(">disc 2/b #2.wav<"), page.find(">c.wav<"));

    // The pictures loaded: each shows its input's envelope.
    chromium(dir, pictures + "/index.html", {"--screenshot=" + dir.path("page.png"), "--window-size=1400,2400"});
    ASSERT_TRUE(fs::exists(dir.path("page.png")));
    const PngImage shot = readPng(dir.path("page.png"));
    EXPECT_EQ(shot.width, 1400U);
    EXPECT_GT(rowsWith(shot, colourOf(std::string(pictureColour::inputFill))), 3U * 100U);
    EXPECT_GT(rowsWith(shot, colourOf(std::string(pictureColour::output))), 3U);
}

// "-pic -" names no folder: the batch is refused before any work.
TEST(BatchPictureEndToEnd, ADashIsRefused) {
    const ScratchDir dir;
    writeFile(dir.path("a.wav"), canonicalWav(toneFrames(1000, 8000)));
    const ToolRun run = runTool({"-bat", dir.path("out"), "-nr", "-pic", "-", "--", dir.path("a.wav")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.stderrText, "Refused: -pic - names no folder for the batch's pictures!\n");
    EXPECT_FALSE(fs::exists(dir.path("out/a.wav")));
}

}  // namespace
}  // namespace tambrelo::test
