#include "support/ReadBack.h"

#include <cstdio>
#include <vector>

#ifdef TAMBRELO_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tambrelo::test {

#ifdef TAMBRELO_HAVE_SNDFILE

namespace {

// One open file of libsndfile's, closed on every way out; why holds the
// library's words when the open failed.
class SoundFile {
public:
    explicit SoundFile(const std::string& path) : file_(sf_open(path.c_str(), SFM_READ, &info_)) {
        // A failed open leaves no handle to ask, so the null argument fetches the library's error
        // for the last open.
        if (file_ == nullptr) why_ = sf_strerror(nullptr);
    }
    ~SoundFile() {
        if (file_ != nullptr) sf_close(file_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    explicit operator bool() const { return file_ != nullptr; }
    SNDFILE* get() const { return file_; }
    const SF_INFO& info() const { return info_; }
    const std::string& why() const { return why_; }
    bool rf64() const { return (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64; }

    // Empty for 16-bit stereo PCM in a WAV or RF64 file, else what it is.
    std::string notStereo16() const {
        const int container = info_.format & SF_FORMAT_TYPEMASK;
        const bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_RF64;
        // WAVEX is refused even when it holds 16-bit stereo. A mono 16-bit WAV comes back as
        // "channels 1, format 0x010002".
        if (info_.channels == 2 && wav && (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) return {};
        char seen[64];
        std::snprintf(seen, sizeof seen, "channels %d, format 0x%06X", info_.channels,
                      static_cast<unsigned>(info_.format));
        return seen;
    }

private:
    // Must stay declared before file_: members are initialised in this order, and sf_open fills
    // info_ while file_ is being initialised. The other way round, the braces would wipe what it
    // had filled in.
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    std::string why_;
};

// count frames of 16-bit stereo as little-endian bytes; a short read is
// told in why.
Bytes framesRead(SNDFILE* file, std::int64_t count, std::string& why) {
    // Two samples a frame and two bytes a sample: 3 frames give 6 shorts and 12 bytes. After a
    // short read the rest stays zero, so the byte count doesn't show the shortfall; only why does.
    std::vector<short> samples(static_cast<std::size_t>(count) * 2);
    const sf_count_t got = sf_readf_short(file, samples.data(), count);
    // Written only on a short read, so an earlier failure that the caller put in why survives a
    // good read.
    if (got != count) why = "read " + std::to_string(got) + " of " + std::to_string(count) + " frames";
    Bytes bytes;
    for (const short sample : samples) {
        // Going through the unsigned type keeps the bit pattern and makes the shift well defined:
        // -2 becomes 0xFFFE and is stored as FE, then FF, whatever the host's byte order.
        const auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

}  // namespace

bool sndfileAvailable() { return true; }

ReadBack readBack(const std::string& path) {
    ReadBack result;
    const SoundFile file(path);
    if (!file) {
        result.why = file.why();
        return result;
    }
    // Set before the format check, so a refused file still tells its container.
    result.rf64 = file.rf64();
    result.why = file.notStereo16();
    if (!result.why.empty()) return result;
    result.audio = framesRead(file.get(), file.info().frames, result.why);
    result.accepted = result.why.empty();
    return result;
}

SoundReadBack readBackAny(const std::string& path) {
    SoundReadBack result;
    const SoundFile file(path);
    if (!file) {
        result.why = file.why();
        return result;
    }
    result.opened = true;
    const SF_INFO& info = file.info();
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    result.container = major == SF_FORMAT_WAV     ? "WAV"
                       : major == SF_FORMAT_WAVEX ? "WAVEX"
                       : major == SF_FORMAT_RF64  ? "RF64"
                                                  : std::to_string(major);
    // How far to shift a 32-bit sample down to the file's own units. A 24-bit -1 arrives as -256,
    // and shifting by 8 gives -1 again; an 8-bit byte of 200 ends as 72.
    int shift = 0;
    switch (sub) {
        case SF_FORMAT_PCM_U8: result.encoding = "PCM_U8"; shift = 24; break;
        case SF_FORMAT_PCM_16: result.encoding = "PCM_16"; shift = 16; break;
        case SF_FORMAT_PCM_24: result.encoding = "PCM_24"; shift = 8; break;
        case SF_FORMAT_PCM_32: result.encoding = "PCM_32"; shift = 0; break;
        case SF_FORMAT_FLOAT: result.encoding = "FLOAT"; break;
        case SF_FORMAT_DOUBLE: result.encoding = "DOUBLE"; break;
        // Any other encoding goes through the integer branch with shift 0, so its samples stay at
        // libsndfile's 32-bit scale.
        default: result.encoding = std::to_string(sub);
    }
    result.channels = info.channels;
    result.rate = info.samplerate;
    result.frames = info.frames;
    // Samples, not frames: 100 frames of 6 channels make 600. The sf_readf calls below take the
    // frame count, so the buffers must be sized by this product.
    const auto count = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        // Float data is delivered as stored: no scaling, no clipping.
        sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        result.reals.resize(count);
        sf_readf_double(file.get(), result.reals.data(), info.frames);
    } else {
        // libsndfile left-justifies every integer format in 32 bits.
        std::vector<int> samples(count);
        sf_readf_int(file.get(), samples.data(), info.frames);
        for (const int sample : samples) result.ints.push_back(static_cast<std::int64_t>(sample) >> shift);
    }
    return result;
}

// The two ends overlap when the file has fewer than twice endFrames frames: with 150 frames and
// endFrames 100, head holds frames 0 to 99 and tail 50 to 149.
ReadBackEnds readBackEnds(const std::string& path, std::int64_t endFrames) {
    ReadBackEnds result;
    const SoundFile file(path);
    if (!file) {
        result.why = file.why();
        return result;
    }
    const SF_INFO& info = file.info();
    result.rf64 = file.rf64();
    result.frames = info.frames;
    result.why = file.notStereo16();
    // Too short a file is refused here, which also keeps the seek target below from going
    // negative.
    if (result.why.empty() && info.frames < endFrames) result.why = "only " + std::to_string(info.frames) + " frames";
    if (!result.why.empty()) return result;
    result.head = framesRead(file.get(), endFrames, result.why);
    // Reading the head moved the position, so the tail needs an absolute seek: 1000 frames with
    // endFrames 100 seeks to 900. After a failed seek the tail is still read, but why is no longer
    // empty and accepted stays false.
    if (sf_seek(file.get(), info.frames - endFrames, SEEK_SET) < 0) result.why = "seek failed";
    result.tail = framesRead(file.get(), endFrames, result.why);
    result.accepted = result.why.empty();
    return result;
}

// Takes any format libsndfile can open. A file without cues or a bext chunk is no failure: opened
// is true and those fields keep their defaults.
MetadataReadBack readBackMetadata(const std::string& path) {
    MetadataReadBack result;
    const SoundFile file(path);
    if (!file) {
        result.why = file.why();
        return result;
    }
    result.opened = true;
    std::uint32_t count = 0;
    if (sf_command(file.get(), SFC_GET_CUE_COUNT, &count, sizeof count) == SF_TRUE && count > 0) {
        SF_CUES cues{};
        if (sf_command(file.get(), SFC_GET_CUE, &cues, sizeof cues) == SF_TRUE) {
            // SF_CUES has room for 100 points while cue_count comes from the file, so the second
            // bound keeps the loop inside the array.
            for (std::uint32_t i = 0; i < cues.cue_count && i < 100; ++i) {
                const SF_CUE_POINT& point = cues.cue_points[i];
                result.cues.emplace_back(static_cast<std::uint32_t>(point.indx), point.sample_offset);
            }
        }
    }
    SF_BROADCAST_INFO bext{};
    if (sf_command(file.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        result.bext = true;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        result.timeReference = bext.time_reference_low | (static_cast<std::uint64_t>(bext.time_reference_high) << 32);
        result.loudnessValue = bext.loudness_value;
    }
    return result;
}

#else

bool sndfileAvailable() { return false; }

// The values are matched to the struct's members by position, so a field added or moved in
// ReadBackEnds has to be followed here.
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
