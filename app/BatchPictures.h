#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/BatchFiles.h"
#include "app/BatchJobs.h"
#include "app/OverviewPage.h"

// The pictures of a batch (-pic DIR): one SVG per file below DIR at its
// output's path below OUTDIR with ".svg" added, and DIR/index.html, the
// overview page of every file with its picture.

namespace tambrelo {

// The file's picture relative to DIR, '/' between folders: its output's
// path below outdir, or where that climbs out (an in-place batch), the
// output's name.
std::string batchPictureName(const BatchFile& file, const std::string& outdir);

// Makes DIR and the folders of every picture, as the outputs' are made;
// the first that fails, if any.
FolderResult makePictureFolders(const std::string& pictureFolder, const std::vector<BatchFile>& files,
                                const std::string& outdir);

// The overview page: the album's figures (none for a batch without one),
// then every file in the order the batch started them, each with its
// figures where its run drew a picture, and how it ended.
OverviewPage batchOverview(const std::string& title, std::optional<double> albumGainDb,
                           const std::vector<BatchFile>& files, const std::vector<std::size_t>& order,
                           const std::vector<FileResult>& results, const std::string& outdir);

}  // namespace tambrelo
