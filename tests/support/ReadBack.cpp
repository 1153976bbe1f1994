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
    result.container = major == SF_FORMAT_WAV     ? "WAV"
                       : major == SF_FORMAT_WAVEX ? "WAVEX"
                       : major == SF_FORMAT_RF64  ? "RF64"
                                                  : std::to_string(major);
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

namespace {

Bytes framesRead(SNDFILE* file, std::int64_t count, std::string& why) {
    std::vector<short> samples(static_cast<std::size_t>(count) * 2);
    const sf_count_t got = sf_readf_short(file, samples.data(), count);
    if (got != count) why = "read " + std::to_string(got) + " of " + std::to_string(count) + " frames";
    Bytes bytes;
    for (const short sample : samples) {
        const auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

}  // namespace

ReadBackEnds readBackEnds(const std::string& path, std::int64_t endFrames) {
    ReadBackEnds result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        result.why = sf_strerror(nullptr);
        return result;
    }
    const int container = info.format & SF_FORMAT_TYPEMASK;
    result.rf64 = container == SF_FORMAT_RF64;
    result.frames = info.frames;
    if (info.channels != 2 || (container != SF_FORMAT_WAV && container != SF_FORMAT_RF64) ||
        (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || info.frames < endFrames) {
        result.why = "channels " + std::to_string(info.channels) + ", format " + std::to_string(info.format);
        sf_close(file);
        return result;
    }
    result.head = framesRead(file, endFrames, result.why);
    if (sf_seek(file, info.frames - endFrames, SEEK_SET) < 0) result.why = "seek failed";
    result.tail = framesRead(file, endFrames, result.why);
    sf_close(file);
    result.accepted = result.why.empty();
    return result;
}

MetadataReadBack readBackMetadata(const std::string& path) {
    MetadataReadBack result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        result.why = sf_strerror(nullptr);
        return result;
    }
    result.opened = true;
    std::uint32_t count = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count) == SF_TRUE && count > 0) {
        SF_CUES cues{};
        if (sf_command(file, SFC_GET_CUE, &cues, sizeof cues) == SF_TRUE) {
            for (std::uint32_t i = 0; i < cues.cue_count && i < 100; ++i) {
                const SF_CUE_POINT& point = cues.cue_points[i];
                result.cues.emplace_back(static_cast<std::uint32_t>(point.indx), point.sample_offset);
            }
        }
    }
    SF_BROADCAST_INFO bext{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        result.bext = true;
        result.timeReference = bext.time_reference_low | (static_cast<std::uint64_t>(bext.time_reference_high) << 32);
        result.loudnessValue = bext.loudness_value;
    }
    sf_close(file);
    return result;
}

#else

bool sndfileAvailable() { return false; }

ReadBackEnds readBackEnds(const std::string&, std::int64_t) { return {false, false, "built without libsndfile", 0, {}, {}}; }

MetadataReadBack readBackMetadata(const std::string&) {
    MetadataReadBack result;
    result.why = "built without libsndfile";
    return result;
}

SoundReadBack readBackAny(const std::string&) {
    SoundReadBack result;
    result.why = "built without libsndfile";
    return result;
}

ReadBack readBack(const std::string&) { return {false, false, "built without libsndfile", {}}; }

#endif

}  // namespace tambrelo::test
