#include "level/kernels/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "level/kernels/KWeighting.h"
#include "level/kernels/SliceKernel.h"
#include "platform/ThreadPool.h"

namespace tambrelo {

namespace {

constexpr std::size_t momentarySegments = 4;   // 400 ms
constexpr std::size_t shortTermSegments = 30;  // 3 s
// A batch of slices in the buffer at once is kept under this many bytes.
constexpr std::size_t batchBudget = std::size_t{32} << 20;

constexpr std::uint32_t speakerLfe = 0x8;
// Back left/right, back centre, side left/right: the surrounds.
constexpr std::uint32_t speakerSurrounds = 0x10 | 0x20 | 0x100 | 0x200 | 0x400;

double dbOf(double linear) { return 20.0 * std::log10(linear); }

}  // namespace

std::vector<double> loudnessWeights(const SampleFormat& format) {
    const std::uint32_t mask = format.channelMask != 0 ? format.channelMask : defaultChannelMask(format.channels);
    std::vector<double> weights(format.channels, 1.0);
    std::uint32_t rest = mask;
    for (unsigned c = 0; c < format.channels && rest != 0; ++c) {
        const std::uint32_t speaker = rest & (~rest + 1U);  // the lowest speaker bit left
        rest &= rest - 1U;
        if (speaker == speakerLfe) weights[c] = 0.0;
        if ((speaker & speakerSurrounds) != 0) weights[c] = 1.41;
    }
    return weights;
}

struct LoudnessMeter::Totals {
    std::uint64_t nextSlice = 0;  // frame number of the next slice
    loudness::SliceState state;   // where the filters stand there, when they run on
    std::vector<double> peaks;
    std::array<double, shortTermSegments> ringEnergy{};
    std::array<std::size_t, shortTermSegments> ringFrames{};
    std::uint64_t segments = 0;
    std::uint64_t segmentFrames = 0;  // frames of every segment so far
    LoudnessHistogram blocks;
    LoudnessHistogram shortTerm;
    std::optional<double> momentaryMax;  // energies
    std::optional<double> shortTermMax;
    std::vector<double> curve;

    double windowEnergy(std::size_t count) const {
        double energy = 0.0;
        std::size_t frames = 0;
        for (std::size_t back = 1; back <= count; ++back) {
            const std::size_t at = static_cast<std::size_t>((segments - back) % shortTermSegments);
            energy += ringEnergy[at];
            frames += ringFrames[at];
        }
        return energy / static_cast<double>(frames);
    }
    void push(double energy, std::size_t frames, bool keepCurve) {
        const auto at = static_cast<std::size_t>(segments % shortTermSegments);
        ringEnergy[at] = energy;
        ringFrames[at] = frames;
        ++segments;
        segmentFrames += frames;
        if (segments >= momentarySegments) {
            const double momentary = windowEnergy(momentarySegments);
            blocks.add(momentary);
            momentaryMax = std::max(momentaryMax.value_or(0.0), momentary);
        }
        if (segments >= shortTermSegments) {
            const double value = windowEnergy(shortTermSegments);
            shortTerm.add(value);
            shortTermMax = std::max(shortTermMax.value_or(0.0), value);
            if (keepCurve) curve.push_back(lufsOfEnergy(value));
        }
    }
};

LoudnessMeter::LoudnessMeter(const SampleFormat& format, unsigned threads, bool keepShortTermCurve)
    : format_(format),
      weights_(loudnessWeights(format)),
      preRoll_((format.rate + 9U) / 10U),
      sliceFrames_(format.rate),
      pool_(std::make_unique<ThreadPool>(threads)),
      keepCurve_(keepShortTermCurve),
      totals_(std::make_unique<Totals>()) {
    carryState_ = pool_->size() == 1;
    const std::size_t sliceBytes = sliceFrames_ * format.blockAlign();
    batchSlices_ = carryState_ ? 1 : std::clamp<std::size_t>(batchBudget / sliceBytes, 1, 8 * std::size_t{pool_->size()});
    totals_->peaks.assign(format.channels, 0.0);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const std::uint8_t* frames, std::size_t bytes) {
    const std::size_t frameBytes = format_.blockAlign();
    buffer_.insert(buffer_.end(), frames, frames + (bytes / frameBytes) * frameBytes);
    const std::size_t batchBytes = batchSlices_ * sliceFrames_ * frameBytes;
    bool ran = false;
    while (buffer_.size() - (totals_->nextSlice - bufferFrame_) * frameBytes >= batchBytes) {
        processSlices(*totals_, batchSlices_);
        ran = true;
    }
    if (!ran) return;
    // Keep the pre-roll of the next slice and what follows: one move of
    // less than a batch, however large the part was.
    const std::uint64_t keepFrom = totals_->nextSlice - std::min<std::uint64_t>(preRoll_, totals_->nextSlice);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>((keepFrom - bufferFrame_) * frameBytes));
    bufferFrame_ = keepFrom;
}

// Runs sliceCount slices from totals.nextSlice (the last one may be short,
// at the end of the audio so far) and adds what they found, in order.
void LoudnessMeter::processSlices(Totals& totals, std::size_t sliceCount) const {
    const std::size_t frameBytes = format_.blockAlign();
    const std::uint64_t bufferEnd = bufferFrame_ + buffer_.size() / frameBytes;
    const KWeighting weighting = kWeightingFor(format_.rate);
    const loudness::TruePeakFilter truePeak = loudness::truePeakFilterFor(format_.rate);
    std::array<std::size_t, 10> ends{};
    for (std::size_t m = 0; m < ends.size(); ++m) ends[m] = ((m + 1) * format_.rate) / 10;
    const std::vector<double> peakFloor = totals.peaks;
    const loudness::SliceSetup setup{&weighting, &truePeak, weights_.data(), peakFloor.data(), ends.data()};

    std::vector<loudness::SliceResult> results(sliceCount);
    auto job = [&](std::size_t i) {
        const std::uint64_t start = totals.nextSlice + i * sliceFrames_;
        loudness::SliceJob slice;
        slice.frameCount = static_cast<std::size_t>(std::min<std::uint64_t>(sliceFrames_, bufferEnd - start));
        slice.frames = buffer_.data() + (start - bufferFrame_) * frameBytes;
        if (!carryState_) {
            slice.preRollFrames = static_cast<std::size_t>(std::min<std::uint64_t>(preRoll_, start));
            slice.preRoll = slice.frames - slice.preRollFrames * frameBytes;
        }
        const loudness::SliceState rest;
        loudness::runSlice(format_, setup, slice, carryState_ ? totals.state : rest, results[i]);
    };
    if (carryState_) {
        for (std::size_t i = 0; i < sliceCount; ++i) {
            job(i);
            totals.state = results[i].state;
        }
    } else {
        pool_->run(sliceCount, job);
    }
    for (const auto& result : results) {
        for (unsigned c = 0; c < format_.channels; ++c) totals.peaks[c] = std::max(totals.peaks[c], result.peaks[c]);
        for (std::size_t s = 0; s < result.segmentEnergy.size(); ++s) {
            totals.push(result.segmentEnergy[s], result.segmentFrames[s], keepCurve_);
            if (sink_ && totals.segments >= shortTermSegments) {
                const double lufs = lufsOfEnergy(totals.windowEnergy(shortTermSegments));
                sink_(totals.segmentFrames - result.segmentFrames[s], totals.segmentFrames, lufs);
            }
        }
    }
    totals.nextSlice += sliceCount * sliceFrames_;
}

LoudnessMeter::Totals LoudnessMeter::finished() const {
    Totals totals = *totals_;
    const std::uint64_t bufferEnd = bufferFrame_ + buffer_.size() / format_.blockAlign();
    const std::uint64_t left = bufferEnd - totals.nextSlice;
    if (left > 0) processSlices(totals, static_cast<std::size_t>((left + sliceFrames_ - 1) / sliceFrames_));
    return totals;
}

void gateFigures(const LoudnessHistogram& blocks, const LoudnessHistogram& shortTerm, LoudnessFigures& figures) {
    // Every value a histogram holds has passed the absolute gate.
    const LoudnessHistogram::Gated loud = blocks.above(0.0);
    if (loud.count != 0) {
        const double relativeGate = loud.meanEnergy * 0.1;  // -10 LU
        figures.relativeGateLufs = lufsOfEnergy(relativeGate);
        figures.integratedLufs = lufsOfEnergy(blocks.above(relativeGate).meanEnergy);
    }
    const LoudnessHistogram::Gated values = shortTerm.above(0.0);
    if (values.count != 0) {
        const double relativeGate = values.meanEnergy * 0.01;  // -20 LU
        figures.rangeLu = lufsOfEnergy(shortTerm.quantile(relativeGate, 0.95)) -
                          lufsOfEnergy(shortTerm.quantile(relativeGate, 0.10));
    }
}

LoudnessFigures LoudnessMeter::figures() const {
    const Totals totals = finished();
    LoudnessFigures figures;
    gateFigures(totals.blocks, totals.shortTerm, figures);
    if (totals.momentaryMax) figures.momentaryMaxLufs = lufsOfEnergy(*totals.momentaryMax);
    if (totals.shortTermMax) figures.shortTermMaxLufs = lufsOfEnergy(*totals.shortTermMax);
    double peak = 0.0;
    for (unsigned c = 0; c < format_.channels; ++c) {
        figures.channels.push_back({dbOf(totals.peaks[c]), weights_[c]});
        peak = std::max(peak, totals.peaks[c]);
    }
    figures.truePeakDbtp = dbOf(peak);
    figures.shortTermCurve = totals.curve;
    return figures;
}

LoudnessMeter::Histograms LoudnessMeter::histograms() const {
    Totals totals = finished();
    return {std::move(totals.blocks), std::move(totals.shortTerm)};
}

}  // namespace tambrelo
