// The overview page of a batch and the picture in a real browser: xmllint
// reads the page's structure, and headless Chromium renders a picture and a
// page of three files (their DOM, and screenshots whose pixels must show
// every picture).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/OverviewPage.h"
#include "app/Picture.h"
#include "support/PictureSupport.h"
#include "support/PngImage.h"
#include "support/RunTool.h"

namespace tambrelo::test {
namespace {

OverviewRow row(const std::string& name, const std::string& picture, double gain) {
    OverviewRow r;
    r.name = name;
    r.outcome = "ok";
    r.levels = {-20.0, -0.1, -26.5, -6.6, gain};
    r.trimStartSeconds = 2.0;
    r.trimEndSeconds = 2.0;
    r.clipped = 0;
    r.picturePath = picture;
    return r;
}

// Three files, the second in a folder and with characters a URL must
// escape, the third stopped.
OverviewPage threeFiles() {
    OverviewPage page;
    page.title = "album <live> & more";
    page.album = {-20.0, -0.1, -25.0, -5.1, 19.9};
    page.rows = {row("01 intro.wav", "01 intro.wav.svg", 19.9), row("disc 2/02 #two?.wav", "disc 2/02 #two?.wav.svg", 12.5),
                 row("03 <stopped>.wav", "03 <stopped>.wav.svg", 6.0)};
    page.rows[2].outcome = "stopped-by-key";
    page.rows[2].levels.loudnessAfterLufs.reset();
    page.rows[2].clipped = 17;
    return page;
}

// The picture of a silence-tone-silence run, trimmed, with the given gain;
// a stopped one where stoppedAt is set.
std::string tonePicture(double gain, std::optional<std::uint64_t> stoppedAt) {
    const ToneRun run{gain, 2 * toneRate, 2 * toneRate, stoppedAt};
    PictureText text;
    text.fileName = "tone.wav";
    text.format = "16-bit PCM, 44100 Hz, 2 channels";
    text.gainDb = 20 * std::log10(gain);
    text.gainSource = "peak";
    return renderPicture(silenceToneSilence(run), text);
}

std::string xpath(const std::string& path, const std::string& expression, bool html) {
    const std::string xmllint = requireProgram("xmllint", "libxml2-utils");
    if (xmllint.empty()) return {};
    std::vector<std::string> args = {"--nonet", "--xpath", expression, path};
    if (html) args.insert(args.begin(), "--html");
    const ToolRun run = runProgram(xmllint, args);
    EXPECT_EQ(run.exitCode, 0) << expression << ": " << run.stderrText;
    std::string answer = run.stdoutText;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

// Headless Chromium on a local file: a screenshot of the window, or the DOM
// after loading. Its profile stays in the scratch folder.
ToolRun chromium(const ScratchDir& dir, const std::string& file, const std::vector<std::string>& what) {
    const std::string browser = requireProgram("chromium", "chromium");
    if (browser.empty()) return {};
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--no-first-run", "--user-data-dir=" + dir.path("profile")};
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + file);  // a scratch path: nothing in it to escape
    RunOptions options;
    options.timeoutSeconds = 120;
    const ToolRun run = runProgram(browser, args, options);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    return run;
}

// Rows of the screenshot that show any pixel of the colour.
std::vector<std::uint32_t> rowsWith(const PngImage& png, PngImage::Pixel colour) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            if (near(png.at(x, y), colour, 6)) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

TEST(OverviewPageTest, TheTableHasTheAlbumOnTopAndEveryFileInOrderWithItsPicture) {
    const ScratchDir dir;
    const std::string page = dir.path("index.html");
    writeTextFile(page, renderOverviewPage(threeFiles()));
    const std::string xmllint = requireProgram("xmllint", "libxml2-utils");
    if (xmllint.empty()) return;
    const ToolRun parse = runProgram(xmllint, {"--html", "--noout", "--nonet", page});
    EXPECT_EQ(parse.exitCode, 0);
    EXPECT_EQ(parse.stderrText, "");  // no HTML error either
    EXPECT_EQ(xpath(page, "string(//title)", true), "album <live> & more");
    EXPECT_EQ(xpath(page, "count(//table[1][@class='album']//td)", true), "6");
    EXPECT_EQ(xpath(page, "string(//table[@class='album']//td[6])", true), "+19.90 dB");
    EXPECT_EQ(xpath(page, "count(//table[@class='files']//tr[@class='file'])", true), "3");
    const std::vector<std::string> names = {"01 intro.wav", "disc 2/02 #two?.wav", "03 <stopped>.wav"};
    const std::vector<std::string> sources = {"01%20intro.wav.svg", "disc%202/02%20%23two%3F.wav.svg",
                                              "03%20%3Cstopped%3E.wav.svg"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(xpath(page, "string((//tr[@class='file'])[" + n + "]/td[1])", true), names[i]);
        // Each file's picture is in the row right under its figures.
        EXPECT_EQ(xpath(page, "string((//tr[@class='file'])[" + n + "]/following-sibling::tr[1]//img/@src)", true),
                  sources[i]);
    }
    EXPECT_EQ(xpath(page, "string((//tr[@class='file'])[3]/td[2])", true), "stopped-by-key");
    EXPECT_EQ(xpath(page, "string((//tr[@class='file'])[3]/td[6])", true), "\xE2\x80\x94");  // not measured
    EXPECT_EQ(xpath(page, "string((//tr[@class='file'])[3]/td[10])", true), "17");
    // Nothing that runs or fetches: no script, no link, no address.
    const std::string html = readTextFile(page);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("http"), std::string::npos);
}

TEST(OverviewPageTest, ChromiumShowsThePictureAndThePageOfThreeFiles) {
    const ScratchDir dir;
    const double gain = std::pow(10.0, -0.1 / 20) / tonePeak;
    const OverviewPage page = threeFiles();
    std::filesystem::create_directory(dir.path("disc 2"));
    writeTextFile(dir.path(page.rows[0].picturePath), tonePicture(gain, std::nullopt));
    writeTextFile(dir.path(page.rows[1].picturePath), tonePicture(gain / 2, std::nullopt));
    writeTextFile(dir.path(page.rows[2].picturePath), tonePicture(gain / 4, 5 * toneRate));
    writeTextFile(dir.path("index.html"), renderOverviewPage(page));
    const auto inputFill = colourOf(std::string(pictureColour::inputFill));
    const auto output = colourOf(std::string(pictureColour::output));

    // The picture alone, at its own size.
    chromium(dir, dir.path(page.rows[0].picturePath), {"--screenshot=" + dir.path("picture.png"), "--window-size=1304,600"});
    if (!std::filesystem::exists(dir.path("picture.png"))) FAIL() << "Chromium wrote no screenshot of the picture";
    const PngImage picture = readPng(dir.path("picture.png"));
    EXPECT_EQ(picture.width, 1304U);
    EXPECT_EQ(picture.height, 600U);
    EXPECT_GT(rowsWith(picture, inputFill).size(), 100U);  // both lanes' envelopes
    EXPECT_GT(rowsWith(picture, output).size(), 1U);

    // The page: its DOM after loading, and a screenshot tall enough for all.
    const ToolRun dom = chromium(dir, dir.path("index.html"), {"--dump-dom"});
    EXPECT_EQ(countOf(dom.stdoutText, "<tr class=\"file\""), 3U);
    EXPECT_EQ(countOf(dom.stdoutText, "<img src="), 3U);
    for (const char* shown : {"01 intro.wav", "disc 2/02 #two?.wav", "03 &lt;stopped&gt;.wav",
                              "src=\"disc%202/02%20%23two%3F.wav.svg\"", "stopped-by-key"}) {
        EXPECT_NE(dom.stdoutText.find(shown), std::string::npos) << shown;
    }
    chromium(dir, dir.path("index.html"), {"--screenshot=" + dir.path("page.png"), "--window-size=1400,2400"});
    if (!std::filesystem::exists(dir.path("page.png"))) FAIL() << "Chromium wrote no screenshot of the page";
    const PngImage shot = readPng(dir.path("page.png"));
    EXPECT_EQ(shot.width, 1400U);
    EXPECT_EQ(shot.height, 2400U);
    // Every picture loaded, at full size: the page has three times the rows
    // of envelope colour the picture alone has (only pictures have it).
    const std::size_t pictureRows = rowsWith(picture, inputFill).size();
    EXPECT_NEAR(static_cast<double>(rowsWith(shot, inputFill).size()), 3.0 * static_cast<double>(pictureRows), 6.0);
    EXPECT_GT(rowsWith(shot, output).size(), 3U);
}

}  // namespace
}  // namespace tambrelo::test
