#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The overview page of a batch: one index.html beside the pictures, a table
// of every file with its figures and its picture, the album's figures on
// top. It needs no network and runs no script.

namespace tambrelo {

// Levels before and after the run; a figure the run did not measure is none.
struct OverviewLevels {
    std::optional<double> peakBeforeDbfs;
    std::optional<double> peakAfterDbfs;
    std::optional<double> loudnessBeforeLufs;
    std::optional<double> loudnessAfterLufs;
    std::optional<double> gainDb;
};

// One file of the batch.
struct OverviewRow {
    std::string name;        // as shown: the input's path relative to the batch
    std::string outcome;     // the report's word for how the run ended: "ok", "stopped-by-key"
    OverviewLevels levels;
    std::optional<double> trimStartSeconds;  // none: no trim asked for
    std::optional<double> trimEndSeconds;
    std::uint64_t clipped = 0;
    std::string picturePath;  // the picture, relative to the page, '/' between folders; empty: none
};

struct OverviewPage {
    std::string title;       // the batch: its folder as given
    OverviewLevels album;    // the album's figures
    std::vector<OverviewRow> rows;  // in the order the batch ran them
};

// The HTML document.
std::string renderOverviewPage(const OverviewPage& page);

}  // namespace tambrelo
