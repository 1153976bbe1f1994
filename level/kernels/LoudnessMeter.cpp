#include "level/kernels/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstring>
#include <thread>
#include <limits>

#include "level/kernels/KWeighting.h"
#include "level/kernels/SliceKernel.h"
#include "platform/ThreadPool.h"

namespace tambrelo {

namespace {

constexpr std::size_t momentarySegments = 4;   // 400 ms
constexpr std::size_t shortTermSegments = 30;  // 3 s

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

// What every slice shares: the filters for the rate, the ends of a
// slice's 100 ms segments, and the kernels' path.
struct LoudnessMeter::Shape {
    KWeighting weighting;
    loudness::TruePeakFilter truePeak;
    std::vector<std::size_t> segmentEnds;
    std::size_t groupSlices = 1;
    KernelPath path = fastestKernelPath();
};

// A round of work on the pool: the slice left unfinished by the last part
// fed on (and, when this part finishes it, its result first), the part's
// whole slices in groups, and the slice its end leaves unfinished opened
// and fed. The pre-rolls a part does not hold are copied into the round.
struct LoudnessMeter::Round {
    std::unique_ptr<loudness::SliceStream> open;  // the unfinished slice, fed on in this round
    const std::uint8_t* openFrames = nullptr;
    std::size_t openCount = 0;
    bool openFinishes = false;
    std::vector<loudness::SliceGroup> groups;
    std::vector<std::size_t> offsets;
    std::vector<loudness::SliceResult> results;  // the finished open slice's, then the groups'
    std::vector<std::uint8_t> headPreRoll;        // before the first group, where the part starts too late
    std::unique_ptr<loudness::SliceStream> tail;  // opened on the part's last frames
    std::vector<std::uint8_t> tailPreRoll;
    const std::uint8_t* tailPreRollAt = nullptr;
    const std::uint8_t* tailFrames = nullptr;
    std::size_t tailPreRollFrames = 0;
    std::size_t tailCount = 0;
    std::vector<double> peakFloor;
    loudness::SliceSetup setup;
    std::function<void(std::size_t)> task;
    bool inFlight = false;
    // The copy of the part the round's first tasks make, with overlap.
    std::size_t copyPieces = 0;
    std::atomic<std::size_t> copied{0};
    const std::uint8_t* copyFrom = nullptr;
    std::size_t copyBytes = 0;
    const std::uint8_t* frames = nullptr;  // where the round reads the part
};

namespace {

// The memory a meter thread past the first may take: with enough threads,
// the meter holds a second part (a copy, or the spare place a part is lent
// from) and measures one while the caller reads the next.
constexpr std::size_t threadAllowance = std::size_t{256} << 10;
// Parts shorter than this are gathered before they are measured.
constexpr std::size_t gatherFrames = 1024;

// Slices of half a second give the pool twice the chains of whole seconds
// for the same audio, so a part's slowest chain, which its round waits for,
// is half as long. A slice is a whole number of half seconds, each a whole
// number of frames (of seconds at an odd rate), and so starts on one of the
// audio's 100 ms steps.
std::size_t sliceFramesFor(std::uint32_t rate, std::uint32_t tenths) {
    const std::uint32_t unit = rate % 2 == 0 ? 5 : 10;
    const std::uint32_t units = std::max(1U, ((tenths == 0 ? 5 : tenths) + unit - 1) / unit);
    return std::size_t{rate} / (10 / unit) * units;
}

}  // namespace

LoudnessMeter::LoudnessMeter(const SampleFormat& format, unsigned threads, bool keepShortTermCurve,
                             std::uint32_t sliceTenths)
    : format_(format),
      weights_(loudnessWeights(format)),
      preRoll_((format.rate + 9U) / 10U),
      sliceFrames_(sliceFramesFor(format.rate, sliceTenths)),
      shape_(std::make_unique<Shape>()),
      pool_(std::make_unique<ThreadPool>(threads)),
      keepCurve_(keepShortTermCurve),
      round_(std::make_unique<Round>()),
      totals_(std::make_unique<Totals>()) {
    shape_->weighting = kWeightingFor(format.rate);
    shape_->truePeak = loudness::truePeakFilterFor(format.rate);
    // Every slice starts on a whole number of half seconds (of seconds at
    // an odd rate), which shifts the audio's 100 ms steps by whole frames:
    // its segment ends are those steps counted from its first frame.
    for (std::size_t m = 1; m * format.rate <= 10 * sliceFrames_; ++m) {
        shape_->segmentEnds.push_back((m * format.rate) / 10);
    }
    shape_->groupSlices = loudness::slicesPerGroup(format.channels);
    totals_->peaks.assign(format.channels, 0.0);
}

LoudnessMeter::~LoudnessMeter() {
    // A copy or a round may still be running on the workers.
    pool_->wait();
}

void LoudnessMeter::add(const std::uint8_t* frames, std::size_t bytes) {
    const std::size_t frameBytes = format_.blockAlign();
    const std::size_t count = bytes / frameBytes;
    if (count == 0) return;
    if (gathered_.empty() && count >= gatherFrames) return addFrames(frames, count);
    gathered_.insert(gathered_.end(), frames, frames + count * frameBytes);
    if (gathered_.size() >= gatherFrames * frameBytes) addGathered();
}

void LoudnessMeter::addGathered() {
    const std::vector<std::uint8_t> part = std::move(gathered_);
    gathered_.clear();
    addFrames(part.data(), part.size() / format_.blockAlign());
}

bool LoudnessMeter::holdsSecondPart(std::size_t bytes) const { return (pool_->size() - 1) * threadAllowance >= bytes; }

void LoudnessMeter::addFrames(const std::uint8_t* frames, std::size_t count) {
    settle();
    const Spread spread = spreadOf(count);
    measure(frames, count, spread);
    if (spread.overlap) waitForCopy();
}

void LoudnessMeter::lend(const std::uint8_t* frames, std::size_t bytes) {
    const std::size_t count = bytes / format_.blockAlign();
    settle();
    Spread spread = spreadOf(count);
    if (!gathered_.empty() || !spread.overlap) return add(frames, bytes);
    spread.inPlace = true;
    measure(frames, count, spread);
}

// The spare place is the copy's: a lent part and a copied one both cost
// one part, which the threads' allowance pays for.
std::span<std::uint8_t> LoudnessMeter::spare(std::size_t bytes) {
    if (!holdsSecondPart(bytes)) return {};
    // Never moved under a round that measures a part lent from it.
    if (round_->inFlight && round_->frames == copy_.data()) settle();
    copy_.resize(bytes);
    return copy_;
}

void LoudnessMeter::takeBack() {
    settle();
    copy_ = {};
}

// Until the round's workers have copied the part: the copy takes some tens
// of microseconds.
void LoudnessMeter::waitForCopy() const {
    const Round& round = *round_;
    for (unsigned i = 0; round.copied.load(std::memory_order_acquire) < round.copyPieces; ++i) {
        if (i > 1000) std::this_thread::yield();
    }
}

// A part of less than a slice only feeds the open slice (and perhaps
// opens the next): work for this thread alone. With threads to spare the
// part is measured from the meter's copy while the caller goes on.
LoudnessMeter::Spread LoudnessMeter::spreadOf(std::size_t count) const {
    const std::size_t ahead = open_ ? sliceFrames_ - open_->fed() : 0;
    const bool spread = count >= ahead + sliceFrames_;
    return {spread, spread && holdsSecondPart(count * format_.blockAlign()), false};
}

// Measures a part. With overlap, unless the part is lent, the round's
// first tasks copy it into the meter's buffer and the rest measure that
// copy, each waiting for the copy to end; what this thread reads of the
// part now, it reads where it lies.
void LoudnessMeter::measure(const std::uint8_t* now, std::size_t count, Spread spread) {
    const std::size_t frameBytes = format_.blockAlign();
    Round& round = *round_;
    const bool copies = spread.overlap && !spread.inPlace;
    round.copyPieces = copies ? pool_->size() - 1 : 0;
    round.copied = 0;
    if (copies) copy_.resize(count * frameBytes);
    round.copyFrom = now;
    round.copyBytes = count * frameBytes;
    const std::uint8_t* frames = copies ? copy_.data() : now;
    round.frames = frames;
    std::size_t used = 0;
    if (open_) {
        used = std::min(sliceFrames_ - open_->fed(), count);
        round.openFinishes = open_->fed() + used == sliceFrames_;
        round.openFrames = frames;
        round.openCount = used;
        round.open = std::move(open_);
    }
    // The whole slices of the part, measured where they lie; then the slice
    // its end leaves unfinished.
    const std::uint64_t first = received_ + used;
    const std::size_t whole = (count - used) / sliceFrames_;
    const std::uint8_t* preRoll = preRollBefore(round.headPreRoll, frames, now, used);
    const std::size_t end = used + whole * sliceFrames_;
    // A round that overlaps the caller runs on the workers alone, the open
    // slice's and the tail's tasks beside the groups.
    std::size_t threads = pool_->size();
    if (spread.overlap) threads -= std::min(threads - 1, std::size_t{1} + (used > 0) + (count > end));
    std::vector<loudness::SliceGroup> groups = partGroups(frames + used * frameBytes, whole, first, preRoll, threads);
    round.tailCount = count - end;
    if (round.tailCount > 0) {
        round.tailPreRollFrames = static_cast<std::size_t>(std::min<std::uint64_t>(preRoll_, received_ + end));
        round.tailFrames = frames + end * frameBytes;
        round.tailPreRollAt = preRollBefore(round.tailPreRoll, frames, now, end);
    }
    prepare(round, std::move(groups), totals_->peaks);
    keepRecent(now, count);
    const std::size_t tasks = round.copyPieces + round.groups.size() + 2;
    if (spread.overlap) {
        pool_->start(tasks, round.task);
        round.inFlight = true;
        return;
    }
    if (spread.spread) {
        pool_->run(tasks, round.task);
    } else {
        for (std::size_t i = 0; i < tasks; ++i) round.task(i);
    }
    round.inFlight = true;
    settle();
}

// The pre-roll of the slice at offset `at` of the part: in the part where
// it holds it, else copied into kept from the frames before the part and
// the part's first ones.
const std::uint8_t* LoudnessMeter::preRollBefore(std::vector<std::uint8_t>& kept, const std::uint8_t* frames,
                                                 const std::uint8_t* now, std::size_t at) const {
    const std::size_t frameBytes = format_.blockAlign();
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(preRoll_, received_ + at));
    if (at >= wanted) return frames + (at - wanted) * frameBytes;
    const std::size_t fromRecent = wanted - at;
    kept.assign(recent_.end() - static_cast<std::ptrdiff_t>(fromRecent * frameBytes), recent_.end());
    kept.insert(kept.end(), now, now + at * frameBytes);
    return kept.data();
}

// The last frames received, as many as a pre-roll takes.
void LoudnessMeter::keepRecent(const std::uint8_t* frames, std::size_t count) {
    const std::size_t frameBytes = format_.blockAlign();
    const std::size_t fromPart = std::min(count, preRoll_);
    const std::size_t fromRecent = std::min(recent_.size() / frameBytes, preRoll_ - fromPart);
    recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(fromRecent * frameBytes));
    recent_.insert(recent_.end(), frames + (count - fromPart) * frameBytes, frames + count * frameBytes);
    received_ += count;
}

// The round in flight, if there is one, waited for and added; the slice
// left unfinished kept open.
void LoudnessMeter::settle() {
    Round& round = *round_;
    if (!round.inFlight) return;
    pool_->wait();
    round.inFlight = false;
    addResults(*totals_, round);
    if (round.open && !round.openFinishes) open_ = std::move(round.open);
    if (round.tail) open_ = std::move(round.tail);
    round.open.reset();
}

// Whole slices from frames on, in groups: as many as there are threads at
// least, where there are slices enough, of at most shape_->groupSlices.
std::vector<loudness::SliceGroup> LoudnessMeter::partGroups(const std::uint8_t* frames, std::size_t slices,
                                                            std::uint64_t firstFrame, const std::uint8_t* preRoll,
                                                            std::size_t threads) const {
    std::vector<loudness::SliceGroup> groups;
    if (slices == 0) return groups;
    std::size_t count = (slices + shape_->groupSlices - 1) / shape_->groupSlices;
    count = std::min(slices, (count + threads - 1) / threads * threads);
    const std::size_t frameBytes = format_.blockAlign();
    std::size_t at = 0;
    for (std::size_t g = 0; g < count; ++g) {
        const std::size_t size = slices / count + (g < slices % count ? 1 : 0);
        const std::uint64_t start = firstFrame + at * sliceFrames_;
        const std::uint8_t* begin = frames + at * sliceFrames_ * frameBytes;
        const auto before = static_cast<std::size_t>(std::min<std::uint64_t>(preRoll_, start));
        groups.push_back({g == 0 ? preRoll : begin - before * frameBytes, before, begin, size, sliceFrames_});
        at += size;
    }
    return groups;
}

// Readies a round: task 0 feeds the open slice, task 1 opens the tail's,
// the rest run the groups, each into its own results.
void LoudnessMeter::prepare(Round& round, std::vector<loudness::SliceGroup> groups, const std::vector<double>& peaks) {
    round.groups = std::move(groups);
    round.offsets.clear();
    std::size_t slices = round.open && round.openFinishes ? 1 : 0;
    for (const loudness::SliceGroup& group : round.groups) {
        round.offsets.push_back(slices);
        slices += group.slices;
    }
    round.peakFloor = peaks;
    round.setup = {&shape_->weighting, &shape_->truePeak, weights_.data(), round.peakFloor.data(),
                   shape_->segmentEnds.data(), shape_->segmentEnds.size(), sliceFrames_, preRoll_, shape_->path};
    round.results.assign(slices, {});
    // The kernels fill these on the workers: room for a slice's segments
    // and peaks made here, so that a worker allocates nothing for them.
    for (loudness::SliceResult& result : round.results) {
        result.segmentEnergy.reserve(shape_->segmentEnds.size());
        result.segmentFrames.reserve(shape_->segmentEnds.size());
        result.peaks.reserve(format_.channels);
    }
    round.task = [this, &round](std::size_t task) {
        if (task < round.copyPieces) {
            const std::size_t piece = (round.copyBytes + round.copyPieces - 1) / round.copyPieces;
            const std::size_t from = std::min(round.copyBytes, task * piece);
            std::memcpy(copy_.data() + from, round.copyFrom + from, std::min(round.copyBytes, from + piece) - from);
            round.copied.fetch_add(1, std::memory_order_release);
            return;
        }
        waitForCopy();
        const std::size_t i = task - round.copyPieces;
        if (i == 0) {
            if (!round.open) return;
            round.open->feed(round.openFrames, round.openCount);
            if (round.openFinishes) round.results[0] = round.open->result();
        } else if (i == 1) {
            if (round.tailCount == 0) return;
            round.tail = loudness::openSlice(format_, round.setup, round.tailPreRollAt, round.tailPreRollFrames);
            round.tail->feed(round.tailFrames, round.tailCount);
        } else {
            const std::size_t g = i - 2;
            loudness::runGroup(format_, round.setup, round.groups[g], round.results.data() + round.offsets[g]);
        }
    };
}

// Adds what a round found, in order.
void LoudnessMeter::addResults(Totals& totals, const Round& round) const {
    for (const auto& result : round.results) add(totals, result);
}

void LoudnessMeter::add(Totals& totals, const loudness::SliceResult& result) const {
    for (unsigned c = 0; c < format_.channels; ++c) totals.peaks[c] = std::max(totals.peaks[c], result.peaks[c]);
    for (std::size_t s = 0; s < result.segmentEnergy.size(); ++s) {
        totals.push(result.segmentEnergy[s], result.segmentFrames[s], keepCurve_);
        if (sink_ && totals.segments >= shortTermSegments) {
            const double lufs = lufsOfEnergy(totals.windowEnergy(shortTermSegments));
            sink_(totals.segmentFrames - result.segmentFrames[s], totals.segmentFrames, lufs);
        }
    }
}

// The figures so far: the unfinished slice's whole segments added to a
// copy of the totals.
LoudnessMeter::Totals LoudnessMeter::finished() {
    if (!gathered_.empty()) addGathered();
    settle();
    Totals totals = *totals_;
    if (open_) add(totals, open_->result());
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

LoudnessFigures LoudnessMeter::figures() {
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

LoudnessMeter::Histograms LoudnessMeter::histograms() {
    Totals totals = finished();
    return {std::move(totals.blocks), std::move(totals.shortTerm)};
}

}  // namespace tambrelo
