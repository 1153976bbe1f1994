#pragma once

#include <string>

#include "app/ExitStatus.h"
#include "app/OverviewPage.h"
#include "app/Report.h"
#include "app/RunSettings.h"
#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// One whole run for the command-line words; returns the exit code. The
// keyboard is the console's unless a test hands in its own.
int runSequence(int argc, const char* const* argv, const Reporter& reporter, Keyboard* keyboard = nullptr);

// A batch file's picture: where it goes, and what the batch's overview
// page shows of the run (its name and picture path left to the batch).
struct FilePicture {
    std::string path;
    OverviewRow row;
};

// One file of a batch: the same steps as a single run from input to
// output with settings as the batch parsed them, filling report (which
// the batch writes, if asked) and returning the run's exit code; with
// picture, also writing the run's picture there and filling its row.
int runBatchFile(const std::string& input, const std::string& output, RunSettings& settings,
                 const Reporter& reporter, Keyboard& keyboard, RunReport& report, FilePicture* picture = nullptr);

}  // namespace tambrelo
