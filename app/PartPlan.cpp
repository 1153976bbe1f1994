#include "app/PartPlan.h"

#include "platform/Messages.h"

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
        reporter.print(msg::partialFrame);
        reporter.print(msg::outputTruncated);
    }
    PartPlan plan;
    plan.dataLength = dataLength;
    plan.lastPartLength = static_cast<std::uint32_t>(remainder & ~std::uint64_t{3});
    plan.partCount = static_cast<std::uint32_t>(quotient + (plan.lastPartLength != 0 ? 1 : 0));
    return plan;
}

}  // namespace tambrelo
