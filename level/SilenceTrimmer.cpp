/*
 * Clamps the kept byte range to one part and returns the overlap as offsets within that part.
 */
#include "level/SilenceTrimmer.h"

#include <algorithm>

namespace tambrelo {

WriteRegion SilenceTrimmer::regionOf(std::uint64_t partStart, std::uint32_t partLength) const {
    if (!active_) return {0, partLength};
    const std::uint64_t partEnd = partStart + partLength;
    const std::uint64_t start = std::clamp(kept_.start, partStart, partEnd);
    // Bounded below by start, so the region never inverts; kept [100, 250) and part [200, 300)
    // give {0, 50}.
    const std::uint64_t end = std::clamp(kept_.end, start, partEnd);
    return {static_cast<std::uint32_t>(start - partStart), static_cast<std::uint32_t>(end - partStart)};
}

}  // namespace tambrelo
