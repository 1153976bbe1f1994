#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "level/kernels/LoudnessHistogram.h"
#include "level/kernels/SliceKernel.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

class ThreadPool;

struct ChannelLoudness {
    double truePeakDbtp = 0.0;  // -infinity for a silent channel
    double weight = 1.0;
};

// What a meter measured. An optional is empty where the figure does not
// exist: no 400 ms (momentary) or 3 s (short-term) window was whole, or,
// for the integrated loudness, the range and the relative gate, no value
// passed the absolute gate. A silent signal that has whole windows has
// maxima of -infinity.
struct LoudnessFigures {
    std::optional<double> integratedLufs;
    std::optional<double> rangeLu;
    std::optional<double> momentaryMaxLufs;
    std::optional<double> shortTermMaxLufs;
    double truePeakDbtp = 0.0;
    std::vector<ChannelLoudness> channels;
    double absoluteGateLufs = LoudnessHistogram::floorLufs;
    std::optional<double> relativeGateLufs;
    // Short-term loudness every 100 ms from the first whole 3 s window,
    // when the meter was asked to keep it (-infinity for silence).
    std::vector<double> shortTermCurve;
};

// The integrated loudness and the range that a pair of histograms gives
// (one file's, or many merged for a programme).
void gateFigures(const LoudnessHistogram& blocks, const LoudnessHistogram& shortTerm, LoudnessFigures& figures);

// The BS.1770-4 / EBU R 128 meter. Whole frames in the format's own bytes
// go in part after part, in order, of any size; the figures come out at any
// time, for the audio so far. The audio is cut into slices of half a
// second (a second at an odd rate), each of which starts its filters from rest 100 ms
// before its first frame (the pre-roll), which leaves an error far below
// 1e-6 LU; the slices of a part are measured where the part lies, by a pool
// of threads, and only the unfinished slice at a part's end and the
// pre-roll of the next are kept. The figures depend on neither the part
// sizes nor the number of threads.
class LoudnessMeter {
public:
    // threads: 0 for every CPU the process may use. The format must be one
    // the tool reads (PCM 8..32, float 32/64, 1..32 channels, rate > 0).
    // sliceTenths: the slices' length in tenths of a second, 0 for the
    // default (5), made a whole number of half seconds, or of seconds at an
    // odd rate. Longer slices leave the filters running on for longer (a
    // whole file in one slice has no pre-roll at all), at the cost of fewer
    // chains to run side by side.
    LoudnessMeter(const SampleFormat& format, unsigned threads, bool keepShortTermCurve = false,
                  std::uint32_t sliceTenths = 0);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const std::uint8_t* frames, std::size_t bytes);
    // The same, but with threads to spare the part is measured where it
    // lies while the caller goes on: the frames must stay as they are until
    // the caller's next call on the meter. Meanwhile the next part may be
    // read into spare(), the meter's own place for a part of so many bytes,
    // empty where lending gives no overlap (a lent part is then measured
    // before lend returns). takeBack() waits until no lent frames are read
    // and frees the spare place.
    void lend(const std::uint8_t* frames, std::size_t bytes);
    std::span<std::uint8_t> spare(std::size_t bytes);
    void takeBack();
    // The figures so far: they wait for the measuring under way.
    LoudnessFigures figures();

    // Called with each short-term value as the meter finds it (from the
    // first whole 3 s window on): the frames of the 100 ms step that ends
    // the window, [first, end), and its loudness (-infinity for silence).
    // A reader that folds the values as they come needs no curve kept.
    // The last steps of the audio, which figures() and histograms() finish,
    // come again on each such call, with the same values.
    using ShortTermSink = std::function<void(std::uint64_t first, std::uint64_t end, double lufs)>;
    void setShortTermSink(ShortTermSink sink) { sink_ = std::move(sink); }

    // The histograms of the 400 ms blocks (integrated) and of the short-term
    // values (range), for merging with other files'.
    struct Histograms {
        LoudnessHistogram blocks;
        LoudnessHistogram shortTerm;
    };
    Histograms histograms();

    // Frames of pre-roll a slice starts its filters with: 100 ms at the
    // rate. The high-pass's poles sit at the same place in time at every
    // rate, so the same time settles it everywhere.
    std::size_t preRollFrames() const { return preRoll_; }
    std::vector<double> channelWeights() const { return weights_; }

    struct Totals;
    struct Shape;

private:
    struct Round;
    std::vector<loudness::SliceGroup> partGroups(const std::uint8_t* frames, std::size_t slices, std::uint64_t firstFrame,
                                                 const std::uint8_t* preRoll, std::size_t threads) const;
    const std::uint8_t* preRollBefore(std::vector<std::uint8_t>& kept, const std::uint8_t* frames, const std::uint8_t* now,
                                      std::size_t at) const;
    void keepRecent(const std::uint8_t* frames, std::size_t count);
    void prepare(Round& round, std::vector<loudness::SliceGroup> groups, const std::vector<double>& peaks);
    void addResults(Totals& totals, const Round& round) const;
    void add(Totals& totals, const loudness::SliceResult& result) const;
    struct Spread {
        bool spread = false;   // over the pool, else on the calling thread
        bool overlap = false;  // while the caller goes on: from the meter's copy, or where a lent part lies
        bool inPlace = false;  // a lent part
    };
    void addFrames(const std::uint8_t* frames, std::size_t count);
    void addGathered();
    // Whether the threads' allowance pays for a second part of so many bytes.
    bool holdsSecondPart(std::size_t bytes) const;
    Spread spreadOf(std::size_t count) const;
    void waitForCopy() const;
    void measure(const std::uint8_t* now, std::size_t count, Spread spread);
    void settle();
    Totals finished();

    SampleFormat format_;
    std::vector<double> weights_;
    std::size_t preRoll_;
    std::size_t sliceFrames_;
    std::unique_ptr<Shape> shape_;
    std::unique_ptr<ThreadPool> pool_;
    bool keepCurve_;
    ShortTermSink sink_;
    // The last frames received, as many as a pre-roll takes, and how many
    // came in all. The slice they leave unfinished is open: fed frame
    // runs as they come, it keeps its filters, not the frames. Parts of a
    // few frames are gathered first, as each feed has a cost of its own.
    std::vector<std::uint8_t> recent_;
    std::uint64_t received_ = 0;
    std::unique_ptr<loudness::SliceStream> open_;
    std::vector<std::uint8_t> gathered_;
    // With threads to spare: the part a round in flight measures, copied,
    // or the spare place a lent part lies in.
    std::vector<std::uint8_t> copy_;
    std::unique_ptr<Round> round_;
    std::unique_ptr<Totals> totals_;
};

// The weight of each channel: by the mask, or without one by the default
// mask of the channel count.
std::vector<double> loudnessWeights(const SampleFormat& format);

}  // namespace tambrelo
