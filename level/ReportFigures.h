#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "level/FrameKernels.h"
#include "level/LevelKernels.h"

namespace tambrelo {

// Figures only the run report needs; the passes gather them only when a
// report is asked for, so a run without one pays nothing for them.

// One channel's loudest level so far and the first frame that has it.
struct ChannelPeak {
    std::uint32_t level = 0;       // 0..32768; 0 while the channel is silent
    std::uint64_t firstFrame = 0;  // meaningful once level is above 0
};

// The clip budgets whose gains the report lists, in samples per part.
inline constexpr std::array<std::uint32_t, 5> reportClipBudgets{0, 1, 10, 100, 1000};

// One look at a part for the report: raises peaks[c] with channel c of
// every whole frame (frames of peaks.size() signed 16-bit little-endian
// samples; the part's first frame is frame partFirstFrame of the audio; a
// level equal to the peak so far keeps the earlier frame), and raises
// references[i] to the part's reference level for a maxClips of
// reportClipBudgets[i] as the analysis finds it, so that over the parts
// they are the run's. gather returns the part's highest level (0: silent).
// The meter owns the level tables that takes; the analysis pass owns the
// meter, and only for a run that writes a report.
class FigureMeter {
public:
    FigureMeter();

    std::uint32_t gather(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame,
                         std::span<ChannelPeak> peaks, std::array<std::uint32_t, reportClipBudgets.size()>& references,
                         KernelPath path = fastestKernelPath());

private:
    // Too large for the stack.
    std::unique_ptr<LevelHistogram> levels_;
    std::unique_ptr<LevelHistogram> blockPeaks_;
};

// The samples a gain leaves within 16 bits: [lowest, highest]. Every other
// sample is clamped, its exact result being out of range.
struct ClampBounds {
    std::int32_t lowest = -32768;
    std::int32_t highest = 32767;
};

// For the Float step (the exact product truncated toward zero) and the
// Integer step (the product shifted right by 12 bits).
ClampBounds floatClampBounds(float gain);
ClampBounds fixedClampBounds(std::uint32_t gain);

// Adds to clamped[c] the samples of channel c, in the part's whole frames,
// that lie outside bounds; read before the gain is applied.
void countClamped(std::span<const std::uint8_t> part, ClampBounds bounds, std::span<std::uint64_t> clamped,
                  KernelPath path = fastestKernelPath());

// What the analysis pass measured, for the report; its caller sizes peaks
// to the channel count.
struct AnalysisFigures {
    std::vector<ChannelPeak> peaks;
    std::array<std::uint32_t, reportClipBudgets.size()> budgetReferences{};
    std::uint32_t partsAnalyzed = 0;
    std::uint64_t bytesRead = 0;
    std::uint32_t referenceLevel = 0;  // the run's reference
    std::uint32_t peakLevel = 0;       // as the status line has it: 32768 for a silent part
    float statusPeekDb = 0.0F;         // the status line's two figures, as last printed
    float statusMaxclipDb = 0.0F;
    bool signLimitReached = false;
};

// What the processing pass did, for the report; its caller sizes clamped
// to the channel count.
struct ProcessingFigures {
    std::vector<std::uint64_t> clamped;
    std::uint64_t startTrimBytes = 0;  // cut before the first written byte of the first part
    std::uint64_t endTrimBytes = 0;    // cut behind the last written byte of the last part
    std::uint64_t bytesRead = 0;
};

}  // namespace tambrelo
