// Writes deterministic 16-bit stereo test WAVs: a tone with quiet ends.
// Usage: tambrelo_wavgen OUT.wav SECONDS [PEAK]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/WavBytes.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.wav SECONDS [PEAK]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const int peak = argc > 3 ? std::atoi(argv[3]) : 16000;
    const auto frames = static_cast<std::size_t>(seconds * 44100.0);
    tambrelo::test::writeFile(argv[1], tambrelo::test::canonicalWav(
                                           tambrelo::test::toneFrames(frames, static_cast<std::int16_t>(peak))));
    return 0;
}
