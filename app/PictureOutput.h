#pragma once

#include <optional>
#include <string>

#include "app/OverviewPage.h"
#include "app/Picture.h"
#include "app/Report.h"
#include "level/PictureColumns.h"

// The picture of one run (-pic FILE): the columns the passes filled, told
// how the run ended, with the report's figures in its header.

namespace tambrelo {

// What the run left in the columns that only its end tells: the trimmed
// ends, the frame where writing stopped (none for a run that wrote all it
// meant to, or meant to write nothing), and no output envelope where no
// gain was applied.
void finishColumns(PictureColumns& columns, const RunReport& report);

// The header's texts: the file's name and format, the gain and what set
// it (the title shows them; a -npk target as a line), and the figures: the peaks before and after, the reference, the
// trim, the clipped samples and how the run ended when not "ok".
// reference16 is the analysis's reference in 16-bit units, if it measured one.
PictureText pictureText(const PictureColumns& columns, const RunReport& report, std::optional<double> reference16);

// What a batch's overview page shows of the run: how it ended, the peaks
// before and after, the gain, the trim and the clipped samples (the name
// and the picture's path are the batch's).
OverviewRow overviewRow(const PictureColumns& columns, const RunReport& report);

}  // namespace tambrelo
