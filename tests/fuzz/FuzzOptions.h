#pragma once

// The option sets of the fuzz target, picked by byte 0 of an input; shared
// with the seed corpus writer, which seeds every set and lists them for CI.

#include <string>
#include <vector>

namespace tambrelo::fuzz {

// A set that ends in -rep gets the path of its report behind it.
inline const std::vector<std::vector<std::string>>& optionSets() {
    // Every way of running the tool that reaches different code: the copy,
    // the swap, both normalizations, a fixed gain, trimming, the analysis
    // alone, buffers from one frame to odd sizes, and the run report of
    // whatever the header holds, after each kind of pass.
    static const std::vector<std::vector<std::string>> sets = {
        {"-df"},
        {"-sw", "-bs", "64"},
        {"-nr", "-bs", "64"},
        {"-nri", "-ctl", "50", "-bs", "128"},
        {"-ndb", "65", "-sw", "-bs", "4"},
        {"-na", "-bs", "256"},
        {"-nr", "-ncl", "3", "-nsl", "20000", "-ctl", "10", "-df", "-bs", "1000"},
        {"-df", "-bs", "6"},
        {"-df", "-km"},
        {"-nr", "-ctl", "50", "-km", "-bs", "64"},
        {"-nr", "-ncl", "10", "-ctl", "20", "-bs", "512", "-rep"},
        {"-na", "-bs", "256", "-rep"},
        {"-df", "-km", "-sw", "-rep"},
        {"-nri", "-ctl", "50", "-ctk", "5", "-bs", "128", "-rep"},
        {"-ndb", "65", "-bs", "6", "-rep"},
    };
    return sets;
}

}  // namespace tambrelo::fuzz
