#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/WavBytes.h"

namespace tambrelo::test {

// True when the tests were built with libsndfile, the independent reader
// that written WAV files are checked with.
bool sndfileAvailable();

// What libsndfile makes of a WAV file.
struct ReadBack {
    bool accepted = false;  // opened as a 2-channel 16-bit PCM WAV
    std::string why;        // when not: libsndfile's reason or what it saw
    Bytes audio;            // the frames it delivered, as little-endian bytes
};

// Opens path with libsndfile and reads every frame.
ReadBack readBack(const std::string& path);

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
