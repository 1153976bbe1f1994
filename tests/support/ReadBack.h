#pragma once

#include <string>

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

}  // namespace tambrelo::test
