#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "level/kernels/KernelPath.h"
#include "level/kernels/Level16Kernels.h"
#include "level/PassSettings.h"
#include "level/kernels/SampleKernels.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

// Figures only the run report needs; the passes gather them only when a
// report is asked for, so a run without one pays nothing for them.

// One channel's loudest level so far and the first frame that has it.
struct ChannelPeak {
    double level = 0.0;            // in 16-bit units (an integer for 16-bit PCM); 0 while silent
    std::uint64_t firstFrame = 0;  // meaningful once level is above 0
};

// The clip budgets whose gains the report lists, in samples per part.
inline constexpr std::array<std::uint32_t, 5> reportClipBudgets{0, 1, 10, 100, 1000};

// One look at a part for the report: raises peaks[c] with channel c of
// every whole frame (the part's first frame is frame partFirstFrame of the
// audio; a level equal to the peak so far keeps the earlier frame; a NaN or
// infinite float sample has no level), and raises references[i] to the
// part's reference level, in 16-bit units, for a maxClips of
// reportClipBudgets[i] as the analysis finds it, so that over the parts
// they are the run's. gather returns the part's highest level (0: silent).
// The meter owns the level tables that takes; the analysis pass owns the
// meter, and only for a run that writes a report.
class FigureMeter {
public:
    explicit FigureMeter(const SampleFormat& format);
    ~FigureMeter();
    FigureMeter(const FigureMeter&) = delete;
    FigureMeter& operator=(const FigureMeter&) = delete;

    double gather(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame, std::span<ChannelPeak> peaks,
                  std::array<double, reportClipBudgets.size()>& references, KernelPath path = fastestKernelPath());

    // 16-bit PCM for a maxClips of 0: the levels its peak gives, as the
    // analysis's SampleLevelMeter measures them. Any other format, for a
    // maxClips of at most the largest budget: the levels of the part last gathered as the analysis's
    // SampleLevelMeter measures them, so the analysis need not look at the
    // part again: the peak exactly, the reference exactly where it is above
    // every reference of the parts gathered before (for this or a larger
    // maxClips), else at most theirs, which leaves the run's highest the
    // same. Otherwise none.
    std::optional<FormatLevels> lastPartLevels(std::uint32_t maxClips) const;

private:
    double levelOfKey(std::uint64_t key) const;
    // The (rank+1)-th largest of the first within kept keys, which hold
    // every key above it; 0 for none.
    std::uint64_t selectedKey(std::size_t rank, std::size_t within) const;
    std::uint32_t gather16(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame,
                           std::span<ChannelPeak> peaks, KernelPath path);

    SampleFormat format_;
    // 16-bit PCM: the references as integer levels, and the level tables.
    std::array<std::uint32_t, reportClipBudgets.size()> references16_{};
    std::uint32_t lastPeak16_ = 0;
    std::unique_ptr<LevelHistogram> levels_;
    std::unique_ptr<LevelHistogram> blockPeaks_;
    // Any other format, in the codec's keys: each channel's peak, the
    // heap of the largest keys of a part; the last part's kept keys (in
    // the order selection leaves), its selected key per budget and its
    // highest key.
    std::vector<std::uint64_t> peakKeys_;
    std::vector<std::uint64_t> heap_;
    mutable std::vector<std::uint64_t> partKeys_;
    std::array<std::uint64_t, reportClipBudgets.size()> selectedKeys_{};
    std::uint64_t highestKey_ = 0;
    std::uint64_t floorKey_ = 0;
};

// The samples a gain clamps, per channel: those whose exact result the
// container cannot hold (float data is never clamped). Counted before the
// gain is applied, by the rules of the gain kernels of the format.
class ClampCounter {
public:
    ClampCounter(const SampleFormat& format, NormalizeMode mode, const GainSet& gains);

    // Adds the part's clamped samples (whole frames) to clamped[c].
    void count(std::span<const std::uint8_t> part, std::span<std::uint64_t> clamped,
               KernelPath path = fastestKernelPath()) const;

    // 16-bit PCM: the same count for a gain kernel to make in its own walk,
    // into clamped[0] and clamped[1].
    ClampTally tally(std::uint64_t* clamped) const { return {lowest_, highest_, clamped}; }

private:
    SampleFormat format_;
    NormalizeMode mode_;
    GainSet gains_;
    // 16-bit PCM: the samples that pass unclamped are [lowest, highest].
    std::int32_t lowest_ = -32768;
    std::int32_t highest_ = 32767;
    // Any other integer width: the same, in the format's own units.
    std::int64_t wideLowest_ = 0;
    std::int64_t wideHighest_ = -1;
};

// What the analysis pass measured, for the report; its caller sizes peaks
// to the channel count.
struct AnalysisFigures {
    std::vector<ChannelPeak> peaks;
    std::array<double, reportClipBudgets.size()> budgetReferences{};
    std::uint32_t partsAnalyzed = 0;
    std::uint64_t bytesRead = 0;
    double referenceLevel = 0.0;  // the run's reference in 16-bit units
    double peakLevel = 0.0;       // as the status line has it: 32768 for a silent part
    float statusPeekDb = 0.0F;         // the status line's two figures, as last printed
    float statusMaxclipDb = 0.0F;
    bool signLimitReached = false;
};

// What the processing pass did, for the report: the samples the gain
// clamped in what was written, per channel, and the bytes read.
struct ProcessingFigures {
    std::vector<std::uint64_t> clamped;
    std::uint64_t bytesRead = 0;
};

}  // namespace tambrelo
