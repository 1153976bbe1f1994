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

}  // namespace tambrelo
