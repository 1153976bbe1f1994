#include <gtest/gtest.h>

#include <string>

#include "level/Steps.h"

namespace tambrelo {
namespace {

// Which runs write, which have nothing to do, and which leave the samples
// as they are: the options alone, and the settings the gain stage leaves.
TEST(Steps, WhatARunWritesAndChanges) {
    struct StepsCase {
        std::string name;
        NormalizeMode mode;
        std::uint32_t swap;
        std::int32_t cut;
        bool copy;
        bool mayWrite;
        bool writes;
        bool changesSamples;
    };
    using M = NormalizeMode;
    const StepsCase cases[] = {
        {"NoStep", M::None, 0, 0, false, false, false, false},
        {"CopyAlone", M::None, 0, 0, true, true, true, false},
        {"FloatGain", M::Float, 0, 0, false, true, true, true},
        {"IntegerGain", M::Integer, 0, 0, false, true, true, true},
        {"Swap", M::None, 1, 0, false, true, true, true},
        {"Trim", M::None, 0, 100, false, true, true, true},
        // An analysis writes nothing, even beside a step that would: the
        // output path is still checked first, as the gain stage may turn
        // a loud file's analysis off and let the other steps run.
        {"AnalysisAlone", M::AnalyzeOnly, 0, 0, false, false, false, false},
        {"AnalysisWithSwap", M::AnalyzeOnly, 1, 0, true, true, false, true},
    };
    for (const StepsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PassSettings settings;
        settings.normalizeMode = c.mode;
        settings.swapChannels = c.swap;
        settings.cutLevel = c.cut;
        const Steps steps = stepsOf(settings, c.copy);
        EXPECT_EQ(steps.gain, isGainStep(c.mode));
        EXPECT_EQ(steps.mayWrite(), c.mayWrite);
        EXPECT_EQ(steps.writes(), c.writes);
        EXPECT_EQ(steps.changesSamples(), c.changesSamples);
    }
}

// A stopped analysis or end search leaves the copy alone.
TEST(Steps, AStopKeepsOnlyTheCopy) {
    PassSettings settings;
    settings.normalizeMode = NormalizeMode::Float;
    settings.swapChannels = 1;
    settings.cutLevel = 100;
    keepOnlyTheCopy(settings);
    EXPECT_FALSE(stepsOf(settings).mayWrite());
    EXPECT_TRUE(stepsOf(settings, true).writes());
    EXPECT_FALSE(stepsOf(settings, true).changesSamples());
}

}  // namespace
}  // namespace tambrelo
