#pragma once

// The AVX2 path of the kernels: the same inline bodies compiled a second
// time for AVX2 and chosen at run time, so the binary still runs on every
// x86-64 and builds elsewhere without it. Included by the kernel sources only.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAMBRELO_AVX2_PATH 1
#define TAMBRELO_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TAMBRELO_AVX2_PATH 0
#endif

#include <cstddef>

#include "level/kernels/KernelPath.h"
#include "level/kernels/SampleCodecs.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

// The one dispatch point of the kernels. A kernel is a type with a static
// run function marked [[gnu::always_inline]]; dispatch<Kernel>(path, args)
// compiles that body once per path, each copy inlined into an entry built
// for its instruction set, and calls the copy of the path asked for. A path
// this processor lacks falls back to the portable one. A new kernel, or the
// same kernels for another sample layout, is its type and one call.
namespace kernel_paths {

template <class Kernel, class... Args>
auto onPortable(Args... args) {
    return Kernel::run(args...);
}

#if TAMBRELO_AVX2_PATH
template <class Kernel, class... Args>
TAMBRELO_TARGET_AVX2 auto onAvx2(Args... args) {
    return Kernel::run(args...);
}
#endif

}  // namespace kernel_paths

template <class Kernel, class... Args>
auto dispatch(KernelPath path, Args... args) {
#if TAMBRELO_AVX2_PATH
    if (path == KernelPath::Avx2 && kernelPathRuns(KernelPath::Avx2)) return kernel_paths::onAvx2<Kernel>(args...);
#endif
    (void)path;
    return kernel_paths::onPortable<Kernel>(args...);
}

// Whether the format leaves the per-codec kernels for the 16-bit ones of
// Stereo16Kernels and Level16Kernels, which run 16-bit PCM in any channel
// count two samples to a 32-bit word: the one place the kernels choose
// them, so that no pass needs to.
inline bool runsSixteenBitKernels(const SampleFormat& format) { return format.isPcm16(); }

// The whole frames of so many bytes of the format.
inline std::size_t wholeFrames(std::size_t bytes, const SampleFormat& format) {
    const std::size_t block = format.blockAlign();
    return block == 0 ? 0 : bytes / block;
}

// Every kernel returns the samples it looked at or the frame it found, so
// that one dispatch serves them all.
using KernelCount = std::size_t;

// A kernel written once per encoding: Kernel<Codec, Channels> for the
// format's codec and channel class, each also compiled per path, its run
// called with the channel class and then args. A format that is not
// supported reaches no kernel and gives fallback.
template <template <class, class> class Kernel, class Result, class... Args>
Result dispatchFormat(const SampleFormat& format, KernelPath path, Result fallback, Args... args) {
    auto withChannels = [&](auto sample) -> Result {
        using Codec = decltype(sample);
        switch (format.channels) {
            case 1: return dispatch<Kernel<Codec, codec::FixedChannels<1>>>(path, codec::FixedChannels<1>{}, args...);
            case 2: return dispatch<Kernel<Codec, codec::FixedChannels<2>>>(path, codec::FixedChannels<2>{}, args...);
            default:
                return dispatch<Kernel<Codec, codec::ManyChannels>>(path, codec::ManyChannels{format.channels},
                                                                    args...);
        }
    };
    if (format.encoding == SampleEncoding::Float) {
        if (format.bits == 32) return withChannels(codec::Float<float>{});
        if (format.bits == 64) return withChannels(codec::Float<double>{});
        return fallback;
    }
    switch (format.bits) {
        case 8: return withChannels(codec::Uint8{});
        case 16: return withChannels(codec::Int<2>{});
        case 24: return withChannels(codec::Int<3>{});
        case 32: return withChannels(codec::Int<4>{});
        default: return fallback;
    }
}

}  // namespace tambrelo
