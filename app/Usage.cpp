#include "app/Usage.h"

#include "Version.h"
#include "app/RunSettings.h"
#include "platform/Messages.h"

namespace tambrelo {

void printUsage(const Reporter& reporter) {
    const RunSettings defaults;
    reporter.print(msg::usageTitle, TAMBRELO_VERSION);
    reporter.print(msg::usageCommand);
    reporter.print(msg::usageCheck);
    reporter.print(msg::usageOptions);
    reporter.print(msg::usageNr);
    reporter.print(msg::usageNri);
    reporter.print(msg::usageNa);
    reporter.print(msg::usageNcl, static_cast<int>(defaults.maxClips));
    reporter.print(msg::usageNdb);
    reporter.print(msg::usageNsl, static_cast<unsigned long>(defaults.signLimit));
    reporter.print(msg::usageCtl, defaults.cutLevel);
    reporter.print(msg::usageCtk, defaults.keepMs);
    reporter.print(msg::usageSw);
    reporter.print(msg::usageDf);
    reporter.print(msg::usageBs, static_cast<unsigned long>(defaults.bufferSize));
    reporter.print(msg::usageKm);
    reporter.print(msg::usageRep);
    reporter.print(msg::usageQ);
}

}  // namespace tambrelo
