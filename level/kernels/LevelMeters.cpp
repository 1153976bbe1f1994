#include "level/kernels/SampleKernels.h"

// The analysis's level meter: a part's peak and clip-limited reference in
// every format, by a heap or a digit select, 16-bit PCM on its own meter.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

#include "level/kernels/Dispatch.h"
#include "level/kernels/HighestKey.h"
#include "level/kernels/Level16Kernels.h"

namespace tambrelo {
namespace {

// ---- Levels ----

constexpr unsigned digitBits = 16;

template <class Codec>
double levelOfKey(std::uint64_t key) {
    if constexpr (Codec::isFloat) {
        return Codec::levelOfKey(key);
    } else {
        return static_cast<double>(key);
    }
}

// Samples looked at together by the heap select.
constexpr std::size_t selectBlock = 256;

// What one walk over the part gives: the highest key, and the rank-th
// largest non-zero key (0 the largest) by a bounded min-heap of the rank +
// 1 largest keys met so far, when a heap is asked for.
struct HeapSelect {
    std::uint64_t* heap = nullptr;  // rank + 1 entries of room, or null for the highest key alone
    std::size_t rank = 0;
    bool shuffles = false;  // byteShuffleRuns
};

struct HeapResult {
    std::uint64_t highest = 0;
    std::uint64_t selected = 0;  // 0: at most rank non-zero keys
};

template <class Codec, class Channels>
struct HeapSelectKernel {
    [[gnu::always_inline]] static HeapResult run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                 HeapSelect select) {
        const std::size_t samples = frames * channels.count();
        HeapResult result;
        if (select.heap == nullptr) {
            result.highest = highestKeyOf<Codec>(data, samples, select.shuffles);
            result.selected = result.highest;
            return result;
        }
        const std::size_t keep = select.rank + 1;
        std::uint64_t* heap = select.heap;
        std::size_t held = 0;
        // Once the heap is full, a block whose highest key does not beat its
        // least changes nothing: one look, which vectorizes, skips it. In
        // music nearly every block goes that way.
        for (std::size_t block = 0; block < samples; block += selectBlock) {
            const std::size_t end = std::min(block + selectBlock, samples);
            const std::uint64_t blockHighest = highestKeyOf<Codec>(data + Codec::size * block, end - block,
                                                                             select.shuffles);
            result.highest = blockHighest > result.highest ? blockHighest : result.highest;
            if (held == keep && blockHighest <= heap[0]) continue;
            for (std::size_t i = block; i < end; ++i) {
                const std::uint64_t key = Codec::key(data + Codec::size * i);
                if (key == 0) continue;
                if (held < keep) {
                    heap[held++] = key;
                    std::push_heap(heap, heap + held, std::greater<>());
                } else if (key > heap[0]) {
                    std::pop_heap(heap, heap + held, std::greater<>());
                    heap[held - 1] = key;
                    std::push_heap(heap, heap + held, std::greater<>());
                }
            }
        }
        result.selected = held < keep ? 0 : heap[0];
        return result;
    }
};

// One round of the digit select: counts, for the keys whose digits above
// low + 16 equal prefix (all keys when that is beyond the key), the digit
// at low; also the highest and the non-zero keys.
struct DigitRound {
    std::uint32_t* counts = nullptr;  // 2^16 counters, cleared by the caller
    unsigned low = 0;
    std::uint64_t prefix = 0;
};

struct DigitResult {
    std::uint64_t highest = 0;
    std::size_t nonZero = 0;
};

template <class Codec, class Channels>
struct DigitCountKernel {
    [[gnu::always_inline]] static DigitResult run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                  DigitRound round) {
        const std::size_t samples = frames * channels.count();
        const unsigned high = round.low + digitBits;
        DigitResult result;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint64_t key = Codec::key(data + Codec::size * i);
            result.highest = key > result.highest ? key : result.highest;
            result.nonZero += key != 0 ? 1U : 0U;
            if (high < 64 && (key >> high) != round.prefix) continue;
            ++round.counts[static_cast<std::size_t>((key >> round.low) & 0xFFFFU)];
        }
        return result;
    }
};

template <class Codec, class Channels>
struct KeyBitsKernel {
    [[gnu::always_inline]] static KernelCount run(Channels, const std::uint8_t*, std::size_t) {
        return Codec::keyBits;
    }
};

template <class Codec, class Channels>
struct LevelOfKeyKernel {
    [[gnu::always_inline]] static double run(Channels, std::uint64_t key) { return levelOfKey<Codec>(key); }
};

}  // namespace

SampleLevelMeter::SampleLevelMeter()
    // Left unset: each is written before it is read, and a format that
    // never needs them (16-bit PCM has a meter of its own) never touches
    // their 288 KiB.
    : heap_(std::make_unique_for_overwrite<std::array<std::uint64_t, heapLimit>>()),
      digitCounts_(std::make_unique_for_overwrite<std::array<std::uint32_t, 65536>>()) {}

SampleLevelMeter::~SampleLevelMeter() = default;

FormatLevels SampleLevelMeter::measure(std::span<const std::uint8_t> part, const SampleFormat& format,
                                       std::uint32_t maxClips, KernelPath path) {
    if (runsSixteenBitKernels(format)) {
        if (!sixteen_) sixteen_ = std::make_unique<Level16Meter>();
        return levelsOf16(sixteen_->measure(part, maxClips, path));
    }
    const std::uint8_t* data = part.data();
    const std::size_t frames = wholeFrames(part.size(), format);
    std::uint64_t highest = 0;
    std::uint64_t selected = 0;
    if (maxClips < heapLimit) {
        const HeapSelect select{maxClips == 0 ? nullptr : heap_->data(), maxClips, byteShuffleRuns(path)};
        const HeapResult found = dispatchFormat<HeapSelectKernel>(format, path, HeapResult{}, data, frames, select);
        highest = found.highest;
        selected = found.selected;
    } else {
        // By digits of 16 bits from the top: each round counts the digit of
        // the keys that share the digits chosen so far and picks the digit
        // in which the rank falls, so a key of 32 bits takes two walks over
        // the part and one of 64 bits four.
        const std::size_t keyBits = dispatchFormat<KeyBitsKernel>(format, path, KernelCount{0}, data, frames);
        std::size_t rank = maxClips;
        std::uint64_t prefix = 0;
        bool firstRound = true;
        for (auto low = static_cast<int>(((keyBits - 1) / digitBits) * digitBits); low >= 0;
             low -= static_cast<int>(digitBits)) {
            digitCounts_->fill(0);
            const DigitRound round{digitCounts_->data(), static_cast<unsigned>(low), prefix};
            const DigitResult counted = dispatchFormat<DigitCountKernel>(format, path, DigitResult{}, data, frames, round);
            if (firstRound) {
                firstRound = false;
                highest = counted.highest;
                if (counted.nonZero <= rank) break;
            }
            std::size_t accumulated = 0;
            std::size_t digit = digitCounts_->size();
            while (digit-- > 0) {
                accumulated += (*digitCounts_)[digit];
                if (accumulated > rank) {
                    rank -= accumulated - (*digitCounts_)[digit];
                    break;
                }
            }
            prefix = (prefix << digitBits) | digit;
            if (low == 0) selected = prefix;
        }
    }
    return levelsOfKeys(format, highest, selected);
}

double levelOfKey(const SampleFormat& format, std::uint64_t key) {
    return dispatchFormat<LevelOfKeyKernel>(format, KernelPath::Portable, 0.0, key);
}

FormatLevels levelsOfKeys(const SampleFormat& format, std::uint64_t highest, std::uint64_t selected) {
    const double fullScale = format.fullScale();
    FormatLevels levels;
    levels.peak = highest == 0 ? fullScale : levelOfKey(format, highest);
    levels.peak16 = level16Of(levels.peak, format);
    const double step = referenceStep(format);
    if (format.isFloat()) {
        // Float data may pass full scale, and its reference with it: the
        // gain then brings it down.
        levels.reference = selected == 0 ? step : levelOfKey(format, selected);
    } else {
        levels.reference = selected == 0 ? step : std::min(levelOfKey(format, selected) + step, fullScale);
    }
    return levels;
}

double referenceStep(const SampleFormat& format) {
    if (format.isFloat()) return 1.0 / 32768.0;
    // One 16-bit unit, not one 8-bit step: a normalized 8-bit file then
    // peaks at 127, where a whole step would leave it at -1.4 dBFS.
    if (format.bits < 16) return 1.0 / format.toLevel16Factor();
    return 1.0;
}

double level16Of(double level, const SampleFormat& format) {
    // Only float levels beyond 2^1009 overflow; the largest double stands
    // for them, so that every figure stays a finite number.
    return std::min(level * format.toLevel16Factor(), std::numeric_limits<double>::max());
}

FormatLevels levelsOf16(const PartLevels& levels) {
    const auto peak = static_cast<double>(levels.partPeak);
    return {peak, peak, static_cast<double>(levels.partReference)};
}

}  // namespace tambrelo
