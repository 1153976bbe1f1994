#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/WavBytes.h"

namespace tambrelo::test {

// True when the tests were built with libsndfile, the independent reader
// that written WAV files are checked with.
bool sndfileAvailable();

// What libsndfile makes of a WAV file.
struct ReadBack {
    bool accepted = false;  // opened as a 2-channel 16-bit PCM WAV (RIFF or RF64)
    bool rf64 = false;      // the container libsndfile saw was RF64
    std::string why;        // when not: libsndfile's reason or what it saw
    Bytes audio;            // the frames it delivered, as little-endian bytes
};

// Opens path with libsndfile and reads every frame.
ReadBack readBack(const std::string& path);

// What libsndfile makes of a file too large to read whole: its frame count
// and the frames at both ends.
struct ReadBackEnds {
    bool accepted = false;  // opened as a 2-channel 16-bit PCM WAV (RIFF or RF64)
    bool rf64 = false;
    std::string why;
    std::int64_t frames = 0;
    Bytes head;  // the first frames, as little-endian bytes
    Bytes tail;  // the last frames
};

// Opens path with libsndfile and reads endFrames frames at each end.
ReadBackEnds readBackEnds(const std::string& path, std::int64_t endFrames);

// The metadata libsndfile reads through its commands: the cue points and
// the bext chunk's time reference and loudness fields.
struct MetadataReadBack {
    bool opened = false;
    std::string why;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cues;  // ID and sample offset of each point
    bool bext = false;
    std::uint64_t timeReference = 0;
    std::int16_t loudnessValue = 0;
};

MetadataReadBack readBackMetadata(const std::string& path);

// What libsndfile makes of a WAV file of any format.
struct SoundReadBack {
    bool opened = false;
    std::string why;            // when not opened: libsndfile's reason
    std::string container;      // "WAV", "WAVEX" or another major format's number
    std::string encoding;       // "PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE" or a number
    int channels = 0;
    int rate = 0;
    std::int64_t frames = 0;
    std::vector<std::int64_t> ints;  // integer data: every sample as its signed value (8-bit: minus 128)
    std::vector<double> reals;       // float data: every sample as stored
};

// Opens path with libsndfile and reads every sample in the file's own units.
SoundReadBack readBackAny(const std::string& path);

}  // namespace tambrelo::test
