// A libebur128 loudness scanner over libsndfile, the peer the benchmark
// times beside `tambrelo -na -lu`: integrated loudness, range and true peak
// of one file, read a tenth of a second at a time, as such scanners do.

#include <ebur128.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.wav\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const auto channels = static_cast<unsigned>(info.channels);
    ebur128_state* state = ebur128_init(channels, static_cast<unsigned long>(info.samplerate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    const auto step = static_cast<sf_count_t>(info.samplerate / 10);
    std::vector<float> frames(static_cast<std::size_t>(step) * channels);
    for (sf_count_t got; (got = sf_readf_float(file, frames.data(), step)) > 0;) {
        ebur128_add_frames_float(state, frames.data(), static_cast<std::size_t>(got));
    }
    double integrated = 0.0;
    double range = 0.0;
    double peak = 0.0;
    ebur128_loudness_global(state, &integrated);
    ebur128_loudness_range(state, &range);
    for (unsigned c = 0; c < channels; ++c) {
        double channelPeak = 0.0;
        ebur128_true_peak(state, c, &channelPeak);
        peak = std::fmax(peak, channelPeak);
    }
    std::printf("I %.2f LUFS, LRA %.2f LU, TP %.2f dBTP\n", integrated, range, 20.0 * std::log10(peak));
    ebur128_destroy(&state);
    sf_close(file);
    return 0;
}
