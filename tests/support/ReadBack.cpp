#include "support/ReadBack.h"

#include <cstdio>
#include <vector>

#ifdef TAMBRELO_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tambrelo::test {

#ifdef TAMBRELO_HAVE_SNDFILE

bool sndfileAvailable() { return true; }

ReadBack readBack(const std::string& path) {
    ReadBack result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        result.why = sf_strerror(nullptr);
        return result;
    }
    const int container = info.format & SF_FORMAT_TYPEMASK;
    result.rf64 = container == SF_FORMAT_RF64;
    const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_RF64;
    if (info.channels != 2 || !wav || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        char seen[64];
        std::snprintf(seen, sizeof seen, "channels %d, format 0x%06X", info.channels, static_cast<unsigned>(info.format));
        result.why = seen;
        sf_close(file);
        return result;
    }
    std::vector<short> samples(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (got != info.frames) {
        result.why = "read " + std::to_string(got) + " of " + std::to_string(info.frames) + " frames";
        return result;
    }
    for (const short sample : samples) {
        const auto bits = static_cast<std::uint16_t>(sample);
        result.audio.push_back(static_cast<std::uint8_t>(bits));
        result.audio.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    result.accepted = true;
    return result;
}

#else

bool sndfileAvailable() { return false; }

ReadBack readBack(const std::string&) { return {false, false, "built without libsndfile", {}}; }

#endif

}  // namespace tambrelo::test
