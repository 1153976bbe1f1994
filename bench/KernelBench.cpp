// Per-part kernels beside a plain copy of the same part: the frame loop in
// each mode, swap and trim combination, and the analysis (the measure the
// tool uses, and the full histogram and scan it avoids), on the fastest
// kernel path this processor runs and, for the middle parts, on the
// portable one.
// Every kernel works on one default-sized part of the benchmark's music-like
// signal that is fresh in cache, as it is right after the part's read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/MusicSignal.h"
#include "level/GainStage.h"
#include "level/ProcessingPass.h"

namespace {

using tambrelo::FrameSettings;
using tambrelo::KernelPath;
using tambrelo::NormalizeMode;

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
    tambrelo::LevelMeter meter;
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
    tambrelo::LevelMeter meter;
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
