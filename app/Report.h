#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ExitStatus.h"
#include "level/kernels/LoudnessHistogram.h"
#include "wav/WavHeader.h"

namespace tambrelo {

// The word as the report spells it ("ok", "stopped-by-key", ...).
std::string_view exitWordText(ExitWord word);

// How the run ended. message is the line the tool printed for it, without
// the carriage returns and newlines around it; none for a plain success.
struct ReportExit {
    int code = 0;
    ExitWord word = ExitWord::Ok;
    std::optional<std::string> message;
};

// One chunk header met by the walk over the input. The id is kept as its
// four raw bytes; the report shows them as text.
struct ReportChunk {
    std::string id;
    std::int64_t offset = 0;  // of the id
    std::uint64_t size = 0;   // the size field as read
};

enum class ReportFormatState { Read, Assumed, Unsupported };

// The format chunk as declared, before the tool decided how to treat it;
// a field the chunk did not carry is empty.
struct ReportDeclaredFormat {
    ReportFormatState state = ReportFormatState::Assumed;
    std::optional<std::uint16_t> formatTag;
    std::optional<std::uint16_t> channels;
    std::optional<std::uint32_t> rate;
    std::optional<std::uint16_t> bits;
    std::optional<std::uint16_t> validBits;    // extensible chunks only
    std::optional<std::uint32_t> channelMask;  // extensible chunks only
    std::optional<std::string> unsupportedText;
};

// One warning or repair: the check mode's word for it, where it has one,
// and the sentence the tool says.
struct ReportFinding {
    std::optional<std::string> code;
    std::string text;
};

// The header as the reader saw it.
struct ReportHeader {
    std::vector<ReportChunk> chunks;
    bool chunkWalk = false;  // the walk found the format and the data
    bool fallback = false;   // the fixed layout and byte search were used
    bool rf64 = false;
    std::optional<ReportDeclaredFormat> declaredFormat;  // empty: no format chunk read
    std::int64_t audioStart = 0;
    std::optional<std::uint32_t> dataSizeField;  // empty: no data chunk header found
    std::int64_t audioLength = 0;                // bytes used; 0 for a file shorter than its header
    // The figure of the too-short line, which goes below 0 for a file
    // shorter than its header; empty when the audio was long enough.
    std::optional<std::int32_t> tooShortBytes;
    std::vector<ReportFinding> findings;         // every warning and repair, in the order made
};

// path holds the name's bytes as given; the report makes them valid text.
struct ReportInput {
    std::string path;
    std::optional<std::uint64_t> fileSize;  // empty: the file was not opened
    std::optional<ReportHeader> header;     // empty: the header was not read
};

enum class ReportEncoding { Pcm, Float };

// The format the audio was processed as.
struct ReportFormat {
    ReportEncoding encoding = ReportEncoding::Pcm;
    std::uint16_t bits = 16;
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint32_t blockAlign = 4;
    std::uint64_t frames = 0;  // whole frames in the audio used
};

struct ReportPlan {
    std::uint32_t partBytes = 0;  // a full part
    std::uint64_t partFrames = 0;
    std::uint32_t parts = 0;
    std::uint32_t lastPartBytes = 0;  // 0: the last part is a full one
    std::uint32_t droppedBytes = 0;   // the tail shorter than a frame, never read
};

// One channel's loudest sample over the parts analyzed.
struct ReportChannelPeak {
    double peak = 0.0;                        // level in 16-bit units (an integer for 16-bit PCM)
    std::optional<std::uint64_t> firstFrame;  // empty for a channel that is silent throughout
};

// The gain in decibels that a clip budget of clips samples per part allows.
struct ReportClipBudget {
    std::uint32_t clips = 0;
    double referenceLevel = 0.0;  // in 16-bit units
};

enum class GainReason { Normalized, LoudEnough, Silent, Stopped };
enum class AnalysisStop { None, SignLimit, Key, Signal, ReadFault };

struct ReportAnalysis {
    std::uint32_t partsAnalyzed = 0;
    AnalysisStop stop = AnalysisStop::None;
    std::uint32_t maxClips = 0;
    std::uint32_t signLimit = 0;
    std::vector<ReportChannelPeak> channels;
    double referenceLevel = 0.0;  // the run's reference in 16-bit units: the largest part reference
    double statusPeakLevel = 0.0;  // the status line's peak: 32768 for a silent part
    // The status line's two figures as it printed them; empty before a part was analyzed.
    std::optional<float> statusPeekDb;
    std::optional<float> statusMaxclipDb;
    GainReason reason = GainReason::Normalized;
    std::optional<float> floatGain;             // the gains chosen; empty when none were
    std::optional<std::uint64_t> fixedGain;     // times 4096
    std::vector<ReportClipBudget> clipBudget;   // for 0, 1, 10, 100 and 1000 clips
};

enum class GainSource { Analysis, FixedDb, Loudness };
enum class GainArithmetic { Float, Integer };

// The gain the processing pass applied.
struct ReportGain {
    GainSource source = GainSource::Analysis;
    GainArithmetic arithmetic = GainArithmetic::Float;
    double factor = 1.0;
    std::optional<std::uint64_t> fixedGain;  // Integer arithmetic: the multiplier times 4096
    std::optional<std::int32_t> tenthsDb;    // the fixed gain asked for
    std::vector<std::uint64_t> clampedPerChannel;
    bool cappedByMaxGain = false;   // -nmg lowered the analysis's gain
    double peakTargetFactor = 1.0;  // -npk: the analysis's target as a factor of full scale
};

struct ReportTrim {
    std::int32_t cutLevel = 0;
    std::uint32_t rate = 44100;  // for the seconds
    std::uint64_t startFrames = 0;
    std::uint64_t endFrames = 0;
    std::int32_t keepMs = 0;  // the margin of quiet kept at each end (-ctk)
    bool allQuiet = false;    // no loud frame anywhere
};

struct ReportLoudnessChannel {
    double truePeakDbtp = 0.0;  // -infinity (null) for a silent channel
    double weight = 1.0;
};

// -nlu's choice: what it aimed at and the gain it found (empty for silence).
struct ReportLoudnessTarget {
    double targetLufs = 0.0;
    double ceilingDbtp = 0.0;
    std::optional<double> gainDb;
    std::optional<std::string> limitedBy;  // "true-peak" or "max-gain" where one lowered the gain
};

// The input's loudness as read, before any step. An empty figure does not
// exist (no gated block, no whole window) and shows as null.
struct ReportLoudness {
    std::optional<double> integratedLufs;
    std::optional<double> rangeLu;
    std::optional<double> momentaryMaxLufs;
    std::optional<double> shortTermMaxLufs;
    double truePeakDbtp = 0.0;
    std::vector<ReportLoudnessChannel> channels;
    double absoluteGateLufs = 0.0;
    std::optional<double> relativeGateLufs;
    std::optional<ReportLoudnessTarget> target;
    // The meter's histograms (non-empty bins), for a programme's figures
    // over many files.
    std::vector<HistogramBin> blockBins;
    std::vector<HistogramBin> shortTermBins;
};

enum class OutputEnd { Complete, Key, Signal, IoError };
// None: the hidden file was given up after a signal or a fault, so no
// output was written and the path holds what it held.
enum class ReportOutputWay { Direct, InPlace, Renamed, None };

struct ReportOutput {
    std::string path;  // bytes as given, like the input's
    HeaderForm headerForm = HeaderForm::Canonical44;  // the form of the format chunk written
    std::uint32_t headerBytes = 44;                   // everything before the audio, kept chunks too
    std::uint64_t audioBytes = 0;  // audio that reached the file
    std::uint64_t frames = 0;
    OutputEnd end = OutputEnd::Complete;
    ReportOutputWay way = ReportOutputWay::Renamed;
    bool atPath = true;  // the output path holds what was written; false: it kept what it held
    std::uint64_t bytesWritten = 0;  // the whole file: header, audio, pad byte and the chunks after it
};

// Wall time of one pass over the audio and the bytes it read.
struct ReportPassTime {
    double seconds = 0.0;
    std::uint64_t bytes = 0;
};

struct ReportTime {
    double totalSeconds = 0.0;
    std::optional<ReportPassTime> analysis;
    std::optional<ReportPassTime> processing;
};

// The gain section's source as the report spells it ("analysis", "fixed-db").
std::string_view gainSourceText(GainSource source);

// The gain applied in decibels; empty for a factor that has none.
std::optional<double> gainDb(const ReportGain& gain);

// What one run found and did. Each step that ran fills its section; a step
// that did not run leaves it empty and the report shows it as null, so a
// reader finds every key in every report.
struct RunReport {
    std::vector<std::string> argv;
    ReportExit exit;
    std::optional<ReportInput> input;
    std::optional<ReportFormat> format;
    std::optional<ReportPlan> plan;
    std::optional<ReportAnalysis> analysis;
    std::optional<ReportGain> gain;
    std::optional<ReportTrim> trim;
    std::optional<ReportLoudness> loudness;
    std::optional<ReportOutput> output;
    std::optional<ReportTime> time;
    bool loudnessAsked = false;  // -lu or -nlu: the summary line has the loudness figures
};

// Bytes as valid UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD. valid says whether the bytes were UTF-8 already.
std::string toValidUtf8(std::string_view bytes, bool& valid);

// The report as one JSON object and a newline; numbers as numbers, no
// locale, keys in a fixed order.
std::string reportText(const RunReport& report);

// Where writing the report failed: errno, 0 for none.
struct ReportWrite {
    int error = 0;
    explicit operator bool() const { return error == 0; }
};

// Writes the report to path: standard output for "-", a device or FIFO
// directly, and anything else through a temporary file beside it that is
// renamed over it once complete, so a reader never sees half a report.
ReportWrite writeReport(const RunReport& report, const std::string& path);
// The same for a report already made into text (a batch's), or any text a
// run writes beside its output (its picture).
ReportWrite writeReportText(const std::string& body, const std::string& path);

// True when the report path names the file at path: the same file under
// any name, or for a file not there yet the same name once the folders
// are resolved. "-" names no file.
bool reportPathNames(const std::string& reportPath, const char* path);

// Whether the report would land on the file at path: by its name, or for
// "-" by what standard output is open on.
bool reportLandsOn(const std::string& reportPath, const char* path);

}  // namespace tambrelo
