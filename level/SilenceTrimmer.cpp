#include "level/SilenceTrimmer.h"

namespace tambrelo {

void SilenceTrimmer::beginPart(bool isFirstPart, bool isLastPart) {
    startTrimActive_ = cutLevel_ != 0 && isFirstPart;
    endTrimActive_ = cutLevel_ != 0 && isLastPart;
}

void SilenceTrimmer::endPass(std::uint64_t writeLength, bool partProcessed, const Reporter& reporter) const {
    // A pass stopped before its first part cut nothing, so there is nothing
    // to warn about.
    if (cutLevel_ != 0 && partProcessed && writeLength == 0) {
        reporter.print("\nWarning! Endpart=0 (boundary bug), cut is not perfect, run again the program!");
    }
}

}  // namespace tambrelo
