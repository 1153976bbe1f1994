// Per-part kernels beside a plain copy of the same part: the frame loop in
// each mode, swap and trim combination, and the analysis (the measure the
// tool uses, and the full histogram and scan it avoids), on the fastest
// kernel path this processor runs and, for the middle parts, on the
// portable one.
// Every kernel works on one default-sized part of the benchmark's music-like
// signal that is fresh in cache, as it is right after the part's read.
//
// Then every kernel of every format the tool takes, on both paths, named
// Format/<kernel>/<format>/<path> (format pcm8, pcm16, pcm24, pcm32,
// float32 or float64, then x1, x2 or x6), so that a filter picks a kernel
// or a format:
//
//   tambrelo_kernel_bench                                    # every benchmark, about 9 minutes
//   tambrelo_kernel_bench --benchmark_min_time=0.05          # a quick pass, about a minute
//   tambrelo_kernel_bench --benchmark_filter='PartCopy|/pcm24x6/'
//   tambrelo_kernel_bench --benchmark_filter='PartCopy|Format/FloatGain/.*/Avx2'
//
// (Google Benchmark 1.8 and later want the time as 0.05s.) The bytes per
// second count the part's bytes, except for the loud-frame searches, which
// count the bytes they look at before they stop: the quiet end of a first
// or a last part.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/MusicSignal.h"
#include "level/AnalysisPass.h"
#include "level/ProcessingPass.h"
#include "level/kernels/ReportFigures.h"
#include "level/kernels/SampleKernels.h"
#include "level/kernels/Stereo16Kernels.h"
#include "wav/FormatChunk.h"
#include "wav/SampleFormat.h"
#include "wav/WavHeader.h"

namespace {

using tambrelo::FrameSettings;
using tambrelo::KernelPath;
using tambrelo::NormalizeMode;
using tambrelo::SampleEncoding;
using tambrelo::SampleFormat;

constexpr std::size_t partBytes = 2096640;
constexpr std::int32_t cutLevel = 100;

// Which part of a file the kernel sees, which decides what the trimming does.
enum class PartKind { Middle, First, Last, Single };

// Three parts of the signal: the quiet start, the middle, the quiet end; and
// a short file of one part with both quiet ends.
struct Parts {
    std::vector<std::uint8_t> first, middle, last, single;

    Parts() : first(partBytes), middle(partBytes), last(partBytes), single(partBytes) {
        tambrelo::bench::MusicSignal file(3 * partBytes / 4);
        file.fill(first);
        file.fill(middle);
        file.fill(last);
        tambrelo::bench::MusicSignal shortFile(partBytes / 4);
        shortFile.fill(single);
    }

    const std::vector<std::uint8_t>& of(PartKind kind) const {
        switch (kind) {
            case PartKind::First: return first;
            case PartKind::Last: return last;
            case PartKind::Single: return single;
            default: return middle;
        }
    }
};

const Parts& parts() {
    static const Parts instance;
    return instance;
}

// The gains a normalizing run of the benchmark file would use.
tambrelo::GainSet analysedGains() {
    tambrelo::Level16Meter meter;
    return tambrelo::gainFromReference(meter.measure(parts().middle, 0).partReference);
}

void refresh(std::vector<std::uint8_t>& work, const std::vector<std::uint8_t>& source) {
    std::memcpy(work.data(), source.data(), source.size());
    benchmark::ClobberMemory();
}

// The floor: copying the part once, which is what reading it from the page
// cache and writing it back costs each way.
void partCopy(benchmark::State& state) {
    const auto& source = parts().middle;
    std::vector<std::uint8_t> work(partBytes);
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(partBytes));
}

// The frame loop changes the part in place, so each round starts from the
// original bytes again, untimed; otherwise a gain would soon clip every sample.
void frameLoop(benchmark::State& state, NormalizeMode mode, bool swap, PartKind kind, KernelPath path) {
    const auto& source = parts().of(kind);
    std::vector<std::uint8_t> work(partBytes);
    const FrameSettings settings{mode, analysedGains(), swap};
    // The end search looks for the earliest loud frame in a first part and
    // the latest in a last part.
    const bool earliest = kind == PartKind::First || kind == PartKind::Single;
    const bool latest = kind == PartKind::Last || kind == PartKind::Single;
    for (auto _ : state) {
        state.PauseTiming();
        refresh(work, source);
        state.ResumeTiming();
        tambrelo::processFrames(work, tambrelo::SampleFormat{}, settings, path);
        if (earliest) benchmark::DoNotOptimize(tambrelo::earliestLoudFrame(work, cutLevel, path));
        if (latest) benchmark::DoNotOptimize(tambrelo::latestLoudFrame(work, cutLevel, path));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(partBytes));
}

// What the analysis pass does per part.
void measure(benchmark::State& state, std::uint32_t maxClips, KernelPath path) {
    const auto& source = parts().middle;
    tambrelo::Level16Meter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(meter.measure(source, maxClips, path));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(partBytes));
}

// The full count that the level meter avoids: clearing the table and
// counting every sample's level.
void fullCount(benchmark::State& state, KernelPath path) {
    const auto& source = parts().middle;
    auto histogram = std::make_unique<tambrelo::LevelHistogram>();
    for (auto _ : state) {
        histogram->fill(0);
        tambrelo::countLevelsFrom(source, 1, *histogram, path);
        benchmark::DoNotOptimize(histogram->data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(partBytes));
}

// ---- Every format ----

// The formats the tool takes: each container in mono, stereo and 5.1.
struct FormatCase {
    SampleEncoding encoding;
    std::uint16_t bits;
    std::uint16_t channels;
};

constexpr std::array<FormatCase, 6> containers{{{SampleEncoding::Pcm, 8, 0},
                                                {SampleEncoding::Pcm, 16, 0},
                                                {SampleEncoding::Pcm, 24, 0},
                                                {SampleEncoding::Pcm, 32, 0},
                                                {SampleEncoding::Float, 32, 0},
                                                {SampleEncoding::Float, 64, 0}}};
constexpr std::array<std::uint16_t, 3> channelCounts{1, 2, 6};
constexpr std::size_t formatCount = containers.size() * channelCounts.size();

FormatCase formatCase(std::size_t index) {
    FormatCase found = containers[index / channelCounts.size()];
    found.channels = channelCounts[index % channelCounts.size()];
    return found;
}

std::string formatName(const FormatCase& format) {
    return (format.encoding == SampleEncoding::Float ? "float" : "pcm") + std::to_string(format.bits) + "x" +
           std::to_string(format.channels);
}

void put16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The format as the header reader takes it from a format chunk: the plain
// chunk for mono and stereo (with its cbSize for float), the extensible one
// with the default mask for more channels, as files commonly have them.
SampleFormat readFormat(const FormatCase& wanted) {
    const std::uint16_t tag = wanted.encoding == SampleEncoding::Float ? 3 : 1;
    const bool extensible = wanted.channels > 2;
    const std::uint32_t block = wanted.bits / 8U * wanted.channels;
    std::vector<std::uint8_t> body;
    put16(body, extensible ? tambrelo::extensibleFormatTag : tag);
    put16(body, wanted.channels);
    put32(body, 44100);
    put32(body, 44100 * block);
    put16(body, block);
    put16(body, wanted.bits);
    if (extensible) {
        put16(body, 22);
        put16(body, wanted.bits);
        put32(body, tambrelo::defaultChannelMask(wanted.channels));
        put16(body, tag);
        // The tail every subformat GUID shares.
        constexpr std::array<std::uint8_t, 14> guidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        body.insert(body.end(), guidTail.begin(), guidTail.end());
    } else if (tag == 3) {
        put16(body, 0);
    }
    const tambrelo::FormatReading reading = tambrelo::readFormatChunk(body, static_cast<std::uint32_t>(body.size()));
    if (!reading.supported) {
        std::fprintf(stderr, "format %s refused: %s\n", formatName(wanted).c_str(), reading.unsupportedText.c_str());
        std::abort();
    }
    return reading.format;
}

// One sample of the 16-bit signal in a format, little-endian: scaled to the
// format's range, the wider formats given detail below the 16-bit step (up
// to half a step of noise, as a mix rendered at that depth has), so that
// ties and the low bytes are as varied as in real data. Near-silence stays
// below the trimming's level; 8-bit rounds it to silence.
void storeSample(std::uint8_t* at, const SampleFormat& format, std::int32_t value, std::int32_t detail) {
    std::uint64_t bits = 0;
    if (format.isFloat()) {
        const double level = (static_cast<double>(value) + static_cast<double>(detail) / 65536.0) / 32768.0;
        bits = format.bits == 32 ? std::bit_cast<std::uint32_t>(static_cast<float>(level))
                                 : std::bit_cast<std::uint64_t>(level);
    } else {
        const std::int64_t highest = (std::int64_t{1} << (format.bits - 1U)) - 1;
        std::int64_t scaled = 0;
        switch (format.bits) {
            case 8: scaled = (value + 128) >> 8; break;
            case 16: scaled = value; break;
            case 24: scaled = std::int64_t{value} * 256 + (detail >> 8); break;
            default: scaled = std::int64_t{value} * 65536 + detail; break;
        }
        scaled = std::clamp(scaled, -highest - 1, highest);
        if (format.bits == 8) scaled += 128;
        bits = static_cast<std::uint64_t>(scaled);
    }
    for (std::uint32_t i = 0; i < format.bytesPerSample(); ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A 16-bit stereo part of the signal carried over into a format: frame f
// takes the source frame at the same point in the part, so every format's
// part holds the same stretch of music with its quiet ends in the same
// place; channel c takes the source's left or right, the channels past the
// front pair quieter, as in a 5.1 mix.
std::vector<std::uint8_t> carryOver(const std::vector<std::uint8_t>& source, const SampleFormat& format) {
    constexpr std::array<std::int32_t, 6> eighths{8, 8, 6, 4, 5, 5};
    std::vector<std::uint8_t> part(partBytes);
    const std::size_t frames = partBytes / format.blockAlign();
    const std::size_t sourceFrames = partBytes / 4;
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::uint8_t* at = part.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::uint8_t* from = source.data() + 4 * (frame * sourceFrames / frames);
        for (std::uint16_t channel = 0; channel < format.channels; ++channel) {
            const std::uint8_t* sample = from + 2 * (channel % 2U);
            const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(sample[0] | (sample[1] << 8)));
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            const auto detail = static_cast<std::int32_t>((state * 0x2545F4914F6CDD1DULL) >> 48) - 32768;
            storeSample(at, format, value * eighths[channel % eighths.size()] / 8, detail);
            at += format.bytesPerSample();
        }
    }
    return part;
}

// The middle, first and last part of the signal in one format, made on
// first use, and the gains a normalizing run of them would use.
struct FormatParts {
    SampleFormat format;
    std::vector<std::uint8_t> middle, first, last;
    tambrelo::GainSet gains;

    explicit FormatParts(const SampleFormat& of)
        : format(of),
          middle(carryOver(parts().middle, of)),
          first(carryOver(parts().first, of)),
          last(carryOver(parts().last, of)) {
        tambrelo::SampleLevelMeter meter;
        gains = tambrelo::gainFromReference(meter.measure(middle, format, 0).reference, format);
    }
};

const FormatParts& formatParts(std::size_t index) {
    static std::array<std::unique_ptr<FormatParts>, formatCount> made;
    if (!made[index]) made[index] = std::make_unique<FormatParts>(readFormat(formatCase(index)));
    return *made[index];
}

void countBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// The kernels that change the part in place start each round from the
// original bytes again, untimed, as the frame loop does.
template <class Kernel>
void inPlace(benchmark::State& state, const FormatParts& parts, Kernel kernel) {
    std::vector<std::uint8_t> work(partBytes);
    for (auto _ : state) {
        state.PauseTiming();
        refresh(work, parts.middle);
        state.ResumeTiming();
        kernel(std::span<std::uint8_t>(work));
        benchmark::ClobberMemory();
    }
    countBytes(state, partBytes);
}

void formatFloatGain(benchmark::State& state, const FormatParts& parts, KernelPath path) {
    inPlace(state, parts, [&](std::span<std::uint8_t> work) {
        tambrelo::applyFloatGain(work, parts.format, parts.gains.floatGain, path);
    });
}

void formatFixedGain(benchmark::State& state, const FormatParts& parts, KernelPath path) {
    inPlace(state, parts, [&](std::span<std::uint8_t> work) {
        tambrelo::applyFixedGain(work, parts.format, parts.gains.fixedGain, path);
    });
}

void formatSwap(benchmark::State& state, const FormatParts& parts, KernelPath path) {
    inPlace(state, parts,
            [&](std::span<std::uint8_t> work) { tambrelo::swapChannelPairs(work, parts.format, path); });
}

// The search through the quiet start of a first part and the quiet end of
// a last one, counted by the bytes it looks at.
void formatLoudFrame(benchmark::State& state, const FormatParts& parts, bool earliest, KernelPath path) {
    const auto& part = earliest ? parts.first : parts.last;
    auto search = [&] {
        return earliest ? tambrelo::earliestLoudFrame(part, parts.format, cutLevel, path)
                        : tambrelo::latestLoudFrame(part, parts.format, cutLevel, path);
    };
    const std::optional<std::uint32_t> found = search();
    std::size_t searched = partBytes;
    if (found) searched = earliest ? *found + parts.format.blockAlign() : partBytes - *found;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search());
        benchmark::ClobberMemory();
    }
    countBytes(state, searched);
}

void formatMeasure(benchmark::State& state, const FormatParts& parts, std::uint32_t maxClips, KernelPath path) {
    tambrelo::SampleLevelMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(meter.measure(parts.middle, parts.format, maxClips, path));
        benchmark::ClobberMemory();
    }
    countBytes(state, partBytes);
}

// The report's look at a part. A later part of a run finds the figures of
// the earlier ones in the meter, which lets it skip what cannot raise them:
// here the part itself once before, untimed. The first part of a run has a
// fresh meter, made untimed each round.
void formatGather(benchmark::State& state, const FormatParts& parts, bool firstPart, KernelPath path) {
    std::optional<tambrelo::FigureMeter> meter;
    std::vector<tambrelo::ChannelPeak> peaks;
    std::array<double, tambrelo::reportClipBudgets.size()> references{};
    auto start = [&] {
        meter.emplace(parts.format);
        peaks.assign(parts.format.channels, {});
        references.fill(0.0);
    };
    start();
    if (!firstPart) meter->gather(parts.middle, 0, peaks, references, path);
    for (auto _ : state) {
        if (firstPart) {
            state.PauseTiming();
            start();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(meter->gather(parts.middle, 0, peaks, references, path));
        benchmark::ClobberMemory();
    }
    countBytes(state, partBytes);
}

void formatClampCount(benchmark::State& state, const FormatParts& parts, NormalizeMode mode, KernelPath path) {
    const tambrelo::ClampCounter counter(parts.format, mode, parts.gains);
    std::vector<std::uint64_t> clamped(parts.format.channels, 0);
    for (auto _ : state) {
        counter.count(parts.middle, clamped, path);
        benchmark::DoNotOptimize(clamped.data());
        benchmark::ClobberMemory();
    }
    countBytes(state, partBytes);
}

// More clips than the heap takes: the digit select, every walk of it, as a
// part has far more samples than this.
constexpr std::uint32_t digitSelectClips = 10000;
static_assert(digitSelectClips >= tambrelo::SampleLevelMeter::heapLimit);

struct FormatKernel {
    std::string name;
    std::function<void(benchmark::State&, const FormatParts&, KernelPath)> run;
    // Whether the tool runs the kernel on the format at all.
    bool (*runsOn)(const SampleFormat&) = [](const SampleFormat&) { return true; };
};

std::vector<FormatKernel> formatKernels() {
    using State = benchmark::State;
    // Float data is never clamped.
    auto integerOnly = [](const SampleFormat& format) { return !format.isFloat(); };
    auto measureWith = [](std::uint32_t maxClips) {
        return [=](State& state, const FormatParts& parts, KernelPath path) {
            formatMeasure(state, parts, maxClips, path);
        };
    };
    return {
        {"FloatGain", formatFloatGain},
        {"FixedGain", formatFixedGain},
        {"SwapPairs", formatSwap, tambrelo::hasChannelPairs},
        {"EarliestLoud", [](State& s, const FormatParts& p, KernelPath k) { formatLoudFrame(s, p, true, k); }},
        {"LatestLoud", [](State& s, const FormatParts& p, KernelPath k) { formatLoudFrame(s, p, false, k); }},
        {"MeasureClips0", measureWith(0)},
        {"MeasureClips200", measureWith(200)},
        {"MeasureClips" + std::to_string(digitSelectClips), measureWith(digitSelectClips)},
        {"Gather", [](State& s, const FormatParts& p, KernelPath k) { formatGather(s, p, false, k); }},
        {"GatherFirstPart", [](State& s, const FormatParts& p, KernelPath k) { formatGather(s, p, true, k); }},
        {"ClampCountFloat",
         [](State& s, const FormatParts& p, KernelPath k) { formatClampCount(s, p, NormalizeMode::Float, k); },
         integerOnly},
        {"ClampCountInteger",
         [](State& s, const FormatParts& p, KernelPath k) { formatClampCount(s, p, NormalizeMode::Integer, k); },
         integerOnly},
    };
}

const char* pathName(KernelPath path) { return path == KernelPath::Avx2 ? "Avx2" : "Portable"; }

const char* modeName(NormalizeMode mode) {
    switch (mode) {
        case NormalizeMode::Float: return "Float";
        case NormalizeMode::Integer: return "Integer";
        default: return "None";
    }
}

const char* kindName(PartKind kind) {
    switch (kind) {
        case PartKind::First: return "TrimFirst";
        case PartKind::Last: return "TrimLast";
        case PartKind::Single: return "TrimSingle";
        default: return "NoTrim";
    }
}

void registerAll() {
    const KernelPath fastest = tambrelo::fastestKernelPath();
    benchmark::RegisterBenchmark("PartCopy/memcpy", partCopy);
    for (NormalizeMode mode : {NormalizeMode::None, NormalizeMode::Float, NormalizeMode::Integer}) {
        for (bool swap : {false, true}) {
            for (PartKind kind : {PartKind::Middle, PartKind::First, PartKind::Last, PartKind::Single}) {
                for (KernelPath path : {fastest, KernelPath::Portable}) {
                    if (path == KernelPath::Portable && (fastest == path || kind != PartKind::Middle)) continue;
                    const std::string name = std::string("ProcessFrames/") + pathName(path) + "/" + modeName(mode) +
                                             (swap ? "/Swap/" : "/NoSwap/") + kindName(kind);
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                        frameLoop(state, mode, swap, kind, path);
                    })->UseRealTime();
                }
            }
        }
    }
    for (KernelPath path : {fastest, KernelPath::Portable}) {
        if (path == KernelPath::Portable && fastest == path) continue;
        for (std::uint32_t maxClips : {0U, 200U, 0xFFFFFFFFU}) {
            const std::string name = std::string("Analysis/MeasureLevels/") + pathName(path) + "/MaxClips" +
                                     (maxClips == 0xFFFFFFFFU ? std::string("Huge") : std::to_string(maxClips));
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& state) { measure(state, maxClips, path); });
        }
    }
    for (KernelPath path : {fastest, KernelPath::Portable}) {
        if (path == KernelPath::Portable && fastest == path) continue;
        const std::string name = std::string("Analysis/ClearCount/") + pathName(path);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { fullCount(state, path); });
    }
    for (const FormatKernel& kernel : formatKernels()) {
        for (std::size_t index = 0; index < formatCount; ++index) {
            const FormatCase format = formatCase(index);
            if (!kernel.runsOn(readFormat(format))) continue;
            for (KernelPath path : {fastest, KernelPath::Portable}) {
                if (path == KernelPath::Portable && fastest == path) continue;
                const std::string name =
                    "Format/" + kernel.name + "/" + formatName(format) + "/" + pathName(path);
                benchmark::RegisterBenchmark(name.c_str(), [=, run = kernel.run](benchmark::State& state) {
                    run(state, formatParts(index), path);
                })->UseRealTime();
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
