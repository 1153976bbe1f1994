/*
 * Prints the usage screen, and answers a command line that asks for nothing but help or the
 * version. The answer goes through a reporter on the caller's stream, whose state then decides the
 * exit code.
 */
#include "app/Usage.h"

#include <cstring>

#include "Version.h"
#include "app/RunSequence.h"
#include "app/RunSettings.h"
#include "platform/Messages.h"

namespace tambrelo {

void printUsage(const Reporter& reporter) {
    // The figures come from a default-constructed RunSettings, so the screen follows a changed
    // default without an edit here.
    const RunSettings defaults;
    reporter.print(msg::usageTitle, TAMBRELO_VERSION);
    reporter.print(msg::usageCommand);
    reporter.print(msg::usageCheck);
    reporter.print(msg::usageBatch);
    reporter.print(msg::usageAlbumFrom);
    reporter.print(msg::usageOptions);
    reporter.print(msg::usageNr);
    reporter.print(msg::usageNri);
    reporter.print(msg::usageNa);
    reporter.print(msg::usageNcl, static_cast<int>(defaults.maxClips));
    reporter.print(msg::usageNdb);
    reporter.print(msg::usageNsl, static_cast<unsigned long>(defaults.signLimit));
    reporter.print(msg::usageNpk, defaults.peakTargetTenthsDb);
    reporter.print(msg::usageNmg);
    reporter.print(msg::usageCtl, defaults.cutLevel);
    reporter.print(msg::usageCtk, defaults.keepMs);
    reporter.print(msg::usageSw);
    reporter.print(msg::usageDf);
    reporter.print(msg::usageBs, static_cast<unsigned long>(defaults.bufferSize));
    reporter.print(msg::usageKm);
    reporter.print(msg::usageRep);
    reporter.print(msg::usagePic);
    reporter.print(msg::usageQ);
    reporter.print(msg::usageLu);
    reporter.print(msg::usageNlu);
    reporter.print(msg::usageNtp, defaults.truePeakCeilingTenths);
}

int printAskedInfo(int argc, const char* const* argv, std::FILE* out) {
    // The program name and exactly one word: --help followed by a file name is left to the normal
    // run.
    if (argc != 2) return -1;
    const char* word = argv[1];
    const Reporter reporter(out);
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
        printUsage(reporter);
    } else if (std::strcmp(word, "--version") == 0 || std::strcmp(word, "-V") == 0) {
        reporter.print(msg::versionLine, TAMBRELO_VERSION);
    } else {
        // Nothing has been printed yet, so the caller can carry on; main tells this from an exit
        // code by its sign.
        return -1;
    }
    // A pager or a script reads this: a failed write is no success.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) return code(ExitCode::IoError);
    // Buffered text may fail only once it is flushed, and the stream's error flag also catches a
    // write that failed earlier, so both must be clear to get here.
    return code(ExitCode::Ok);
}

}  // namespace tambrelo
