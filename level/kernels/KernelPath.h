#pragma once

namespace tambrelo {

// The instruction set a kernel runs on. Every path gives the same bytes;
// Avx2 exists only on x86-64 processors that have it.
enum class KernelPath { Portable, Avx2 };

// Whether this processor runs the path.
bool kernelPathRuns(KernelPath path);

// The fastest path this processor runs, found once.
KernelPath fastestKernelPath();

}  // namespace tambrelo
