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
    if (info.channels != 2 || info.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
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

SoundReadBack readBackAny(const std::string& path) {
    SoundReadBack result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        result.why = sf_strerror(nullptr);
        return result;
    }
    result.opened = true;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    result.container = major == SF_FORMAT_WAV ? "WAV" : major == SF_FORMAT_WAVEX ? "WAVEX" : std::to_string(major);
    int shift = 0;
    switch (sub) {
        case SF_FORMAT_PCM_U8: result.encoding = "PCM_U8"; shift = 24; break;
        case SF_FORMAT_PCM_16: result.encoding = "PCM_16"; shift = 16; break;
        case SF_FORMAT_PCM_24: result.encoding = "PCM_24"; shift = 8; break;
        case SF_FORMAT_PCM_32: result.encoding = "PCM_32"; shift = 0; break;
        case SF_FORMAT_FLOAT: result.encoding = "FLOAT"; break;
        case SF_FORMAT_DOUBLE: result.encoding = "DOUBLE"; break;
        default: result.encoding = std::to_string(sub);
    }
    result.channels = info.channels;
    result.rate = info.samplerate;
    result.frames = info.frames;
    const auto count = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        // Float data is delivered as stored: no scaling, no clipping.
        sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        result.reals.resize(count);
        sf_readf_double(file, result.reals.data(), info.frames);
    } else {
        // libsndfile left-justifies every integer format in 32 bits.
        std::vector<int> samples(count);
        sf_readf_int(file, samples.data(), info.frames);
        for (const int sample : samples) result.ints.push_back(static_cast<std::int64_t>(sample) >> shift);
    }
    sf_close(file);
    return result;
}

#else

bool sndfileAvailable() { return false; }

SoundReadBack readBackAny(const std::string&) {
    SoundReadBack result;
    result.why = "built without libsndfile";
    return result;
}

ReadBack readBack(const std::string&) { return {false, "built without libsndfile", {}}; }

#endif

}  // namespace tambrelo::test
