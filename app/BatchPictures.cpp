/*
 * Gives each file of a batch its picture path and builds the overview page from the results.
 * Folder making, the page and the jobs that draw the pictures all take the path from
 * batchPictureName, so they agree only while each passes the same output folder. Results are
 * looked up by file index, while the page's rows follow the start order.
 */
#include "app/BatchPictures.h"

#include <algorithm>
#include <filesystem>

#include "app/Report.h"

namespace tambrelo {
namespace {

namespace fs = std::filesystem;

// The higher of two figures where either is measured.
std::optional<double> higher(std::optional<double> a, std::optional<double> b) {
    // An unset figure yields to the other: none and -3.2 give -3.2. Taking it as 0 would read as
    // full scale.
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

}  // namespace

std::string batchPictureName(const BatchFile& file, const std::string& outdir) {
    // Both sides are normalized because the comparison is by text alone: out/a/x.wav below ./out
    // gives a/x.wav.svg. Links on disk are not resolved.
    fs::path relative = fs::path(file.output).lexically_normal().lexically_relative(fs::path(outdir).lexically_normal());
    const bool climbs = relative.empty() || *relative.begin() == "..";
    if (climbs) relative = fs::path(file.output).filename();
    return relative.generic_string() + ".svg";
}

FolderResult makePictureFolders(const std::string& pictureFolder, const std::vector<BatchFile>& files,
                                const std::string& outdir) {
    // index.html only stands as the last part, since just the parents of a path are made. DIR is
    // thus made for an empty batch too.
    if (FolderResult made = makeOutputFolders((fs::path(pictureFolder) / "index.html").string()); !made) return made;
    for (const BatchFile& file : files) {
        if (FolderResult made = makeOutputFolders((fs::path(pictureFolder) / batchPictureName(file, outdir)).string());
            !made) {
            return made;
        }
    }
    return {};
}

OverviewPage batchOverview(const std::string& title, std::optional<double> albumGainDb,
                           const std::vector<BatchFile>& files, const std::vector<std::size_t>& order,
                           const std::vector<FileResult>& results, const std::string& outdir) {
    OverviewPage page;
    page.title = title;
    page.album.gainDb = albumGainDb;
    for (const std::size_t i : order) {
        OverviewRow row = results[i].overview.value_or(OverviewRow{});
        const std::string picture = batchPictureName(files[i], outdir);
        row.name = picture.substr(0, picture.size() - 4);  // the output's path, without ".svg"
        if (results[i].overview) {
            row.picturePath = picture;
        } else {
            row.outcome = results[i].outcome ? std::string(exitWordText(*results[i].outcome)) : "not started";
        }
        page.album.peakBeforeDbfs = higher(page.album.peakBeforeDbfs, row.levels.peakBeforeDbfs);
        page.album.peakAfterDbfs = higher(page.album.peakAfterDbfs, row.levels.peakAfterDbfs);
        page.rows.push_back(std::move(row));
    }
    return page;
}

}  // namespace tambrelo
