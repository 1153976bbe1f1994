// The blocks a run sets aside for its output: as many as the output will
// take when the trim is known, so that no truncate has to shrink the file
// at the commit.

#include <gtest/gtest.h>

#include <cstdint>

#include "app/OutputStage.h"

namespace tambrelo {
namespace {

TrimDecision trimOf(std::uint64_t cutAtStart, std::uint64_t keptEnd) {
    TrimDecision trim;
    trim.cutAtStart = cutAtStart;
    trim.keptEnd = keptEnd;
    return trim;
}

TEST(OutputReservation, IsTheInputLessTheAudioTheTrimCuts) {
    // A 44-byte header before 4000 bytes of audio, and 56 bytes of chunks after it.
    constexpr std::uint64_t input = 4100;
    constexpr std::uint64_t audio = 4000;
    struct Case {
        const char* name;
        TrimDecision trim;
        std::uint64_t reserved;
    };
    const Case cases[] = {
        {"no trim", TrimDecision{}, input},
        {"start cut", trimOf(400, UINT64_MAX), input - 400},
        {"end cut", trimOf(0, 3000), input - 1000},
        {"both ends cut", trimOf(400, 3000), input - 1400},
        // The end search may name an end past the audio the header claims.
        {"kept end past the audio", trimOf(400, audio + 800), input - 400},
        {"all cut", trimOf(audio, audio), input - audio},
        {"start past the kept end", trimOf(3000, 2000), input - audio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reservedOutputBytes(input, audio, c.trim), c.reserved);
    }
}

TEST(OutputReservation, NeverPassesBelowNothing) {
    // A header that claims more audio than the file holds.
    EXPECT_EQ(reservedOutputBytes(1000, 5000, trimOf(100, 200)), 0U);
    EXPECT_EQ(reservedOutputBytes(1000, 5000, TrimDecision{}), 1000U);
}

}  // namespace
}  // namespace tambrelo
