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

}  // namespace tambrelo::test
