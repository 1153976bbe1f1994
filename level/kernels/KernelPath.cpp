/*
 * Tells which kernel path this processor can run, falling back to Portable.
 */
#include "level/kernels/KernelPath.h"

#include "level/kernels/Dispatch.h"

namespace tambrelo {

bool kernelPathRuns(KernelPath path) {
    if (path == KernelPath::Portable) return true;
#if TAMBRELO_AVX2_PATH
    // The static keeps the first answer, so later calls skip the query.
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
#else
    return false;
#endif
}

KernelPath fastestKernelPath() {
    return kernelPathRuns(KernelPath::Avx2) ? KernelPath::Avx2 : KernelPath::Portable;
}

}  // namespace tambrelo
