#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/RunSettings.h"

namespace tambrelo {

// Bits of OptionEntry::flags.
enum OptionFlags : std::uint32_t {
    TakesArgument = 2,     // the next word is the option's number
    StoreToAlternate = 4,  // value goes to target, the number to alternateTarget
    TakesPath = 8,         // the next word is a path, whatever its first character
};

// The RunSettings fields an option can write.
enum class SettingField {
    None,
    SwapChannels,
    NormalizeMode,
    CutLevel,
    KeepMs,
    MaxClips,
    GainTenthsDb,
    SignLimit,
    Duplicate,
    BufferSize,
    KeepMetadata,
    ReportPath,
    PicturePath,
    Quiet,
    Loudness,
    LoudnessTarget,
    TruePeakCeiling,
    PeakTarget,
    MaxGain,
};

// One row of the option table.
struct OptionEntry {
    std::string_view name;
    std::uint32_t flags;
    SettingField target;
    std::int32_t value;
    SettingField alternateTarget;
};

// Searched in this order; the first row whose name matches wins.
inline constexpr std::array<OptionEntry, 20> optionTable{{
    {"sw", 0, SettingField::SwapChannels, 1, SettingField::None},
    {"nr", 0, SettingField::NormalizeMode, 1, SettingField::None},
    {"nri", 0, SettingField::NormalizeMode, 2, SettingField::None},
    {"na", 0, SettingField::NormalizeMode, 4, SettingField::None},
    {"ctl", TakesArgument, SettingField::CutLevel, 0, SettingField::None},
    {"ctk", TakesArgument, SettingField::KeepMs, 0, SettingField::None},
    {"ncl", TakesArgument, SettingField::MaxClips, 0, SettingField::None},
    {"ndb", TakesArgument | StoreToAlternate, SettingField::NormalizeMode, 1, SettingField::GainTenthsDb},
    {"nsl", TakesArgument, SettingField::SignLimit, 0, SettingField::None},
    {"npk", TakesArgument, SettingField::PeakTarget, 0, SettingField::None},
    {"nmg", TakesArgument, SettingField::MaxGain, 0, SettingField::None},
    {"df", 0, SettingField::Duplicate, 1, SettingField::None},
    {"bs", TakesArgument, SettingField::BufferSize, 0, SettingField::None},
    {"km", 0, SettingField::KeepMetadata, 1, SettingField::None},
    {"rep", TakesPath, SettingField::ReportPath, 0, SettingField::None},
    {"pic", TakesPath, SettingField::PicturePath, 0, SettingField::None},
    {"q", 0, SettingField::Quiet, 1, SettingField::None},
    {"lu", 0, SettingField::Loudness, 1, SettingField::None},
    {"nlu", TakesArgument | StoreToAlternate, SettingField::NormalizeMode, 8, SettingField::LoudnessTarget},
    {"ntp", TakesArgument, SettingField::TruePeakCeiling, 0, SettingField::None},
}};

// Decimal text to a signed 32-bit number as atoi reads it, but saturating at
// the int32 limits instead of overflowing. asWritten, when given, is set to
// whether the number is the whole text ("3.5", "abc" and "9999999999" are
// not).
std::int32_t parseNumber(const char* text, bool* asWritten = nullptr);

// Reads words 3 and later of the command line into settings. Never fails:
// a word that is no option, and a number taken by its leading digits, are
// read as before; each gets a warning line (newline included) in the
// result, in command-line order, for the caller to print before the run.
std::vector<std::string> parseOptions(int argc, const char* const* argv, RunSettings& settings);

}  // namespace tambrelo
