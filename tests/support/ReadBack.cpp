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

#else

bool sndfileAvailable() { return false; }

ReadBackEnds readBackEnds(const std::string&, std::int64_t) { return {false, false, "built without libsndfile", 0, {}, {}}; }

ReadBack readBack(const std::string&) { return {false, false, "built without libsndfile", {}}; }

#endif

}  // namespace tambrelo::test
