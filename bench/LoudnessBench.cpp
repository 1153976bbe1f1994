// Times the loudness meter on 5 minutes of 48 kHz 16-bit stereo music-like
// audio held in memory: on one thread, on every CPU the process may use,
// and libebur128 (integrated, range, true peak) on the same samples where
// it is installed. Prints MB/s, best of five rounds each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/MusicSignal.h"
#include "level/kernels/LoudnessMeter.h"
#include "platform/ThreadPool.h"

#if TAMBRELO_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace {

// One buffer of synthetic audio is filled once, outside the timing, and every row measures that
// same buffer. Each contender is wrapped in a callable that returns its integrated loudness; the
// timer hands that figure out beside the best time, and the row printer shows both, so rows can be
// checked for agreement as well as speed. Setting up and tearing down a meter counts towards its
// time.
constexpr std::uint32_t rate = 48000;
constexpr std::size_t partBytes = std::size_t{4} << 20;

// Keeps the shortest round, the one least disturbed by other load; figure is overwritten each
// round and leaves with the last one's result.
double bestSeconds(const std::function<double()>& run, double& figure) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        figure = run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double meterRun(const std::vector<std::uint8_t>& audio, unsigned threads) {
    tambrelo::SampleFormat format;
    format.rate = rate;
    tambrelo::LoudnessMeter meter(format, threads);
    // The 57,600,000 bytes go in as 13 full parts and a last one of 3,074,048; 4 MiB is a multiple
    // of the 4-byte frame, so no frame is split.
    for (std::size_t at = 0; at < audio.size(); at += partBytes) {
        meter.add(audio.data() + at, std::min(partBytes, audio.size() - at));
    }
    // Without an integrated loudness the row shows minus infinity.
    return meter.figures().integratedLufs.value_or(-HUGE_VAL);
}

#if TAMBRELO_HAVE_EBUR128
double ebur128Run(const std::vector<std::uint8_t>& audio) {
    ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    // One second of stereo, 192,000 bytes, so the audio takes 300 rounds of the loop.
    std::vector<short> samples(rate * 2);
    for (std::size_t at = 0; at < audio.size(); at += samples.size() * 2) {
        const std::size_t bytes = std::min(samples.size() * 2, audio.size() - at);
        std::copy_n(audio.data() + at, bytes, reinterpret_cast<std::uint8_t*>(samples.data()));
        // The library counts frames, not samples: two 16-bit channels make 4 bytes.
        ebur128_add_frames_short(state, samples.data(), bytes / 4);
    }
    double integrated = 0.0;
    ebur128_loudness_global(state, &integrated);
    ebur128_destroy(&state);
    return integrated;
}
#endif

void report(const char* name, double seconds, std::size_t bytes, double figure) {
    // MB here is a million bytes: 57.6 MB in 100 ms gives 576.0 MB/s.
    std::printf("%-28s %8.1f ms %9.1f MB/s   (I %.4f LUFS)\n", name, seconds * 1e3,
                static_cast<double>(bytes) / seconds / 1e6, figure);
}

}  // namespace

int main() {
    const std::uint64_t frames = std::uint64_t{5} * 60 * rate;
    std::vector<std::uint8_t> audio(frames * 4);
    tambrelo::bench::MusicSignal(frames).fill(audio);
    const unsigned cpus = tambrelo::usableCpuCount();
    std::printf("5 min of 48 kHz 16-bit stereo, %zu bytes, %u CPUs\n", audio.size(), cpus);
    double figure = 0.0;
    double seconds = bestSeconds([&] { return meterRun(audio, 1); }, figure);
    report("meter, 1 thread", seconds, audio.size(), figure);
    seconds = bestSeconds([&] { return meterRun(audio, 2); }, figure);
    report("meter, 2 threads", seconds, audio.size(), figure);
    seconds = bestSeconds([&] { return meterRun(audio, 0); }, figure);
    char name[64];
    std::snprintf(name, sizeof name, "meter, %u threads", cpus);
    report(name, seconds, audio.size(), figure);
#if TAMBRELO_HAVE_EBUR128
    seconds = bestSeconds([&] { return ebur128Run(audio); }, figure);
    report("libebur128 (I, LRA, TP)", seconds, audio.size(), figure);
#else
    std::printf("libebur128 not found: no peer row\n");
#endif
    return 0;
}
