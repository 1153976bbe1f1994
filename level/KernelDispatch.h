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

#include "level/FrameKernels.h"

namespace tambrelo {

#if TAMBRELO_AVX2_PATH
// A path this processor lacks falls back to the portable one.
inline bool useAvx2(KernelPath path) { return path == KernelPath::Avx2 && kernelPathRuns(KernelPath::Avx2); }
#endif

}  // namespace tambrelo
