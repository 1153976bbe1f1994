#include "app/Options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/Messages.h"

namespace tambrelo {
namespace {

bool isOptionWord(const char* word) { return word[0] == '-' || word[0] == '/'; }

// "-30" after an option that takes a number is that number: no option name
// begins with a digit, so nothing is lost by reading it as a negative value.
bool isArgumentWord(const char* word) {
    if (!isOptionWord(word)) return true;
    return word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])) != 0;
}

void store(RunSettings& settings, SettingField field, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);  // unsigned fields keep the 32 bits
    switch (field) {
        case SettingField::SwapChannels: settings.swapChannels = bits; break;
        case SettingField::NormalizeMode:
            settings.normalizeMode = static_cast<NormalizeMode>(bits);
            // -nlu measures the loudness even where a later option decides the gain.
            if (settings.normalizeMode == NormalizeMode::Loudness) settings.loudness = 1;
            break;
        case SettingField::CutLevel: settings.cutLevel = value; break;
        case SettingField::KeepMs: settings.keepMs = value; break;
        case SettingField::MaxClips: settings.maxClips = bits; break;
        case SettingField::GainTenthsDb: settings.gainTenthsDb = bits; break;
        case SettingField::SignLimit: settings.signLimit = bits; break;
        case SettingField::Duplicate: settings.duplicate = bits; break;
        case SettingField::BufferSize: settings.bufferSize = bits; break;
        case SettingField::KeepMetadata: settings.keepMetadata = bits; break;
        case SettingField::Quiet: settings.quiet = bits; break;
        case SettingField::Loudness: settings.loudness = bits; break;
        case SettingField::LoudnessTarget: settings.loudnessTargetTenths = value; break;
        case SettingField::TruePeakCeiling: settings.truePeakCeilingTenths = value; break;
        case SettingField::PeakTarget: settings.peakTargetTenthsDb = value; break;
        case SettingField::MaxGain: settings.maxGainTenthsDb = value; break;
        case SettingField::ReportPath:
        case SettingField::PicturePath:
        case SettingField::None: break;
    }
}

const OptionEntry* findOption(std::string_view name) {
    for (const OptionEntry& entry : optionTable) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

template <typename... Args>
std::string lineOf(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, args...);
    line.resize(static_cast<std::size_t>(length));
    return line;
}

}  // namespace

std::int32_t parseNumber(const char* text, bool* asWritten) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    const bool overflowed = errno == ERANGE;
    constexpr long long low = std::numeric_limits<std::int32_t>::min();
    constexpr long long high = std::numeric_limits<std::int32_t>::max();
    const bool saturated = overflowed || parsed < low || parsed > high;
    // Written as read: digits were taken, all of the word, and they fit.
    if (asWritten != nullptr) *asWritten = end != text && *end == '\0' && !saturated;
    if (parsed < low) return static_cast<std::int32_t>(low);
    if (parsed > high) return static_cast<std::int32_t>(high);
    return static_cast<std::int32_t>(parsed);
}

std::vector<std::string> parseOptions(int argc, const char* const* argv, RunSettings& settings) {
    // A typo must not change a result without a word: each word that sets
    // nothing and each number not read as written gets a warning line.
    std::vector<std::string> warnings;
    for (int i = 3; i < argc; ++i) {
        const char* word = argv[i];
        if (!isOptionWord(word)) {
            warnings.push_back(lineOf(msg::ignoredNonOption, word));
            continue;
        }
        const OptionEntry* entry = findOption(word + 1);
        if (entry == nullptr) {
            warnings.push_back(lineOf(msg::ignoredUnknownOption, word));
            continue;
        }
        // "-rep -" and "-rep /abs/r.json" are paths, so no word is taken
        // for an option here; as the last word it sets nothing.
        if ((entry->flags & TakesPath) != 0) {
            if (i + 1 < argc) {
                (entry->target == SettingField::PicturePath ? settings.picturePath : settings.reportPath) = argv[++i];
            } else {
                warnings.push_back(lineOf(msg::ignoredNoPath, word));
            }
            continue;
        }
        if ((entry->flags & TakesArgument) == 0) {
            store(settings, entry->target, entry->value);
            continue;
        }
        const bool alternate = (entry->flags & StoreToAlternate) != 0;
        if (alternate) store(settings, entry->target, entry->value);
        if (i + 1 < argc && isArgumentWord(argv[i + 1])) {
            ++i;
            bool asWritten = true;
            const std::int32_t number = parseNumber(argv[i], &asWritten);
            if (!asWritten) warnings.push_back(lineOf(msg::numberReadAs, argv[i], static_cast<int>(number)));
            store(settings, alternate ? entry->alternateTarget : entry->target, number);
        }
    }
    return warnings;
}

}  // namespace tambrelo
