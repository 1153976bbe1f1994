/*
 * Splits the data into full buffers and a shorter last part that ends on a whole frame, and
 * reports the bytes left over.
 */
#include "app/PartPlan.h"

#include "platform/Messages.h"

namespace tambrelo {

PartPlan planParts(std::int64_t dataLength, std::uint32_t bufferSize, const SampleFormat& format,
                   const Reporter& reporter) {
    const std::uint32_t blockAlign = format.blockAlign();
    const auto length = static_cast<std::uint64_t>(dataLength);
    std::uint64_t quotient = 0;
    std::uint64_t remainder = length;
    if (length > bufferSize) {
        quotient = length / bufferSize;
        remainder = length - quotient * bufferSize;
    }
    // Parts are whole frames, so the partial frame is at the end of the last.
    const std::uint64_t partial = remainder % blockAlign;
    if (partial != 0 && format.isStereo16Pcm()) {
        reporter.print(msg::notStereo16Wave);
        reporter.print(msg::outfileTruncated);
    } else if (partial != 0) {
        reporter.print(msg::partialFrame, static_cast<unsigned>(partial));
    }
    PartPlan plan;
    plan.dataLength = dataLength;
    // With 1,000,003 bytes, a buffer of 400,000 and a block align of 4, the quotient is 2, the
    // remainder 200,003 and the partial 3: the last part holds 200,000 and there are 3 parts. With
    // 800,000 bytes the last length is 0 and there are 2.
    plan.lastPartLength = static_cast<std::uint32_t>(remainder - partial);
    plan.partCount = static_cast<std::uint32_t>(quotient + (plan.lastPartLength != 0 ? 1 : 0));
    return plan;
}

}  // namespace tambrelo
