#include "app/PartPlan.h"

namespace tambrelo {

PartPlan planParts(std::int64_t dataLength, std::uint32_t bufferSize, const Reporter& reporter) {
    const auto length = static_cast<std::uint64_t>(dataLength);
    std::uint64_t quotient = 0;
    std::uint64_t remainder = length;
    if (length > bufferSize) {
        quotient = length / bufferSize;
        remainder = length - quotient * bufferSize;
    }
    if (remainder % 4 != 0) {
        reporter.print("The input file is not a 16 bit stereo wave!\n");
        reporter.print("Outfile will be truncated!\n");
    }
    PartPlan plan;
    plan.dataLength = dataLength;
    plan.lastPartLength = static_cast<std::uint32_t>(remainder & ~std::uint64_t{3});
    plan.partCount = static_cast<std::uint32_t>(quotient + (plan.lastPartLength != 0 ? 1 : 0));
    return plan;
}

std::uint32_t partLengthOf(const PartPlan& plan, std::uint32_t partIndex, std::uint32_t bufferSize) {
    const bool isLast = partIndex + 1 == plan.partCount;
    return (isLast && plan.lastPartLength != 0) ? plan.lastPartLength : bufferSize;
}

std::uint64_t partEndPosition(const PartPlan& plan, std::uint32_t partIndex, std::uint32_t bufferSize) {
    const bool isLast = partIndex + 1 == plan.partCount;
    if (isLast && plan.lastPartLength != 0) {
        return std::uint64_t{partIndex} * bufferSize + plan.lastPartLength;
    }
    return (std::uint64_t{partIndex} + 1) * bufferSize;
}

}  // namespace tambrelo
