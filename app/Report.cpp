/*
 * Builds the JSON report of a run and writes it to standard output, a device or a file. reportText
 * assembles the root object from one builder per section, and a section the run never reached
 * becomes null, so the top-level keys are the same in every report. Outside bytes pass through
 * toValidUtf8 and doubles that may be infinite through number, because JSON can hold neither raw.
 * writeReportText then picks the way of writing from what already stands at the path. Two further
 * functions tell whether the report would fall on a file the run uses, which has to be known
 * before writing, as a report replaces a regular file.
 */
#include "app/Report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Version.h"
#include "platform/CheckedIo.h"
#include "platform/FilePlace.h"
#include "platform/OutputFile.h"

namespace tambrelo {
namespace {

// Keys keep the order they are set in, so reports of two runs diff line by line.
using Json = nlohmann::ordered_json;

// Full scale in 16-bit units: the level of -32768.
constexpr std::uint32_t fullScaleLevel = 32768;
// Integer arithmetic lifts an analysed reference to this level, not to full scale.
constexpr std::uint32_t integerTargetLevel = 32678;

// The length of the well-formed UTF-8 sequence at the start of bytes, or 0.
// Overlong forms, surrogates and values past U+10FFFF are not well formed.
std::size_t wellFormedLength(std::string_view bytes) {
    // char may be signed, so bytes from 0x80 up would compare as negative without the cast. The
    // first byte is read unchecked: callers must not pass an empty view.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the last branch with
    // stray continuation bytes and 0xF5 to 0xFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // below: overlong
        if (lead == 0xED) high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // below: overlong
        if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this check also keeps the reads
    // below inside the view.
    if (bytes.size() < length) return 0;
    // Only the second byte has a range that depends on the lead. For E0 80 80 the lower bound is
    // 0xA0, so 0x80 is refused here.
    if (byteAt(1) < low || byteAt(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byteAt(i) < 0x80 || byteAt(i) > 0xBF) return 0;
    }
    return length;
}

// Two lower-case digits for each byte, high half first: the bytes FF 61 become "ff61". Without the
// unsigned cast a negative char would index before the digit table.
std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// Bytes from outside must come through here before they enter the tree, because the JSON library's
// dump throws on malformed UTF-8 by default. The validity flag is dropped; putPath is the one that
// keeps it.
Json text(std::string_view bytes) {
    bool valid = true;
    return toValidUtf8(bytes, valid);
}

template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A finite number, or null for what JSON cannot hold (an infinite gain).
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Decibels of a level in 16-bit units relative to full scale; null for silence.
Json dbfs(double level) {
    // Zero and below would give the logarithm no finite result. NaN passes this test but number
    // turns it into null. A level of 16384 gives about -6.02.
    if (level <= 0.0) return nullptr;
    return number(20.0 * std::log10(level / fullScaleLevel));
}

// A level in 16-bit units: a JSON integer where it is one (always for
// 16-bit PCM), so that scripts can compare it exactly.
Json level(double value) {
    // Up to 2^53 a double holds each whole number exactly, so the cast loses nothing: 12345.0 is
    // written as 12345, while 12345.5 stays a fraction. Negative, infinite and NaN values fail the
    // test and go to number.
    if (value >= 0.0 && value <= 9007199254740992.0 && std::floor(value) == value) {
        return static_cast<std::uint64_t>(value);
    }
    return number(value);
}

// A file name as text, with its exact bytes beside it when they were not text.
void putPath(Json& object, const std::string& path) {
    bool valid = true;
    // toValidUtf8 sets the flag that the next line reads, so the order matters. For a valid name
    // path_hex is null; otherwise path holds replacement characters and only path_hex can give the
    // name back.
    object["path"] = toValidUtf8(path, valid);
    object["path_hex"] = valid ? Json(nullptr) : Json(hexOf(path));
}

// The switch has no default, so a compiler can warn when a new enumerator lacks a case. The last
// state breaks out to the return below, which also gives values outside the enumeration a text.
// The other text functions here follow the same pattern.
const char* formatStateText(ReportFormatState state) {
    switch (state) {
        case ReportFormatState::Read: return "read";
        case ReportFormatState::Unsupported: return "unsupported";
        case ReportFormatState::Assumed: break;
    }
    return "assumed";
}

Json headerJson(const ReportHeader& header) {
    Json chunks = Json::array();
    for (const ReportChunk& chunk : header.chunks) {
        // Chunk ids are raw bytes of the input and need not be text. A braced list whose elements
        // are all pairs starting with a string becomes a JSON object, not an array.
        chunks.push_back({{"id", text(chunk.id)}, {"offset", chunk.offset}, {"size", chunk.size}});
    }
    // Stays null when the header declared no format. With one present, each field it lacks is null
    // by itself, so a partly read format still shows what was found.
    Json declared = nullptr;
    if (header.declaredFormat) {
        const ReportDeclaredFormat& format = *header.declaredFormat;
        declared = {{"state", formatStateText(format.state)},
                    {"format_tag", orNull(format.formatTag)},
                    {"channels", orNull(format.channels)},
                    {"rate", orNull(format.rate)},
                    {"bits", orNull(format.bits)},
                    {"valid_bits", orNull(format.validBits)},
                    {"channel_mask", orNull(format.channelMask)},
                    {"unsupported", format.unsupportedText ? text(*format.unsupportedText) : Json(nullptr)}};
    }
    Json findings = Json::array();
    for (const ReportFinding& finding : header.findings) {
        findings.push_back({{"code", finding.code ? text(*finding.code) : Json(nullptr)}, {"text", text(finding.text)}});
    }
    return {{"chunks", chunks},
            {"chunk_walk", header.chunkWalk},
            {"fallback", header.fallback},
            {"rf64", header.rf64},
            {"declared_format", declared},
            {"audio_start", header.audioStart},
            {"data_size_field", orNull(header.dataSizeField)},
            {"audio_length", header.audioLength},
            {"too_short_bytes", orNull(header.tooShortBytes)},
            {"findings", findings}};
}

Json inputJson(const ReportInput& input) {
    Json object = Json::object();
    putPath(object, input.path);
    object["file_size"] = orNull(input.fileSize);
    object["header"] = input.header ? headerJson(*input.header) : Json(nullptr);
    return object;
}

Json formatJson(const ReportFormat& format) {
    return {{"encoding", format.encoding == ReportEncoding::Float ? "float" : "pcm"},
            {"bits", format.bits},
            {"channels", format.channels},
            {"rate", format.rate},
            {"block_align", format.blockAlign},
            {"frames", format.frames}};
}

Json planJson(const ReportPlan& plan) {
    return {{"part_bytes", plan.partBytes},
            {"part_frames", plan.partFrames},
            {"parts", plan.parts},
            {"last_part_bytes", plan.lastPartBytes},
            {"dropped_bytes", plan.droppedBytes}};
}

const char* stopText(AnalysisStop stop) {
    switch (stop) {
        case AnalysisStop::SignLimit: return "sign-limit";
        case AnalysisStop::Key: return "key";
        case AnalysisStop::Signal: return "signal";
        case AnalysisStop::ReadFault: return "read-fault";
        case AnalysisStop::None: break;
    }
    return "none";
}

const char* reasonText(GainReason reason) {
    switch (reason) {
        case GainReason::LoudEnough: return "loud-enough";
        case GainReason::Silent: return "silent";
        case GainReason::Stopped: return "stopped";
        case GainReason::Normalized: break;
    }
    return "normalized";
}

// The gain in decibels that lifts a reference level to full scale.
Json liftDb(double referenceLevel) {
    // The sign is the reverse of dbfs: a reference of 16384 lies at about -6.02 dBFS and needs
    // about +6.02 dB. Silence has no such gain and gives null.
    if (referenceLevel <= 0.0) return nullptr;
    return number(20.0 * std::log10(fullScaleLevel / referenceLevel));
}

// The overall peak is gathered while the channels are listed. With no channels it stays 0, which
// is reported as a peak of 0 with a null peak_dbfs.
Json analysisJson(const ReportAnalysis& analysis) {
    Json channels = Json::array();
    double peak = 0.0;
    for (const ReportChannelPeak& channel : analysis.channels) {
        channels.push_back({{"peak", level(channel.peak)},
                            {"peak_dbfs", dbfs(channel.peak)},
                            {"first_frame", orNull(channel.firstFrame)}});
        peak = std::max(peak, channel.peak);
    }
    Json budget = Json::array();
    for (const ReportClipBudget& row : analysis.clipBudget) {
        budget.push_back(
            {{"clips", row.clips}, {"reference_level", level(row.referenceLevel)}, {"gain_db", liftDb(row.referenceLevel)}});
    }
    // What the status line showed.
    Json status = nullptr;
    // Both figures must be present; with only one of them the whole status object stays null.
    if (analysis.statusPeekDb && analysis.statusMaxclipDb) {
        status = {{"peek_db", number(static_cast<double>(*analysis.statusPeekDb))},
                  {"maxclip_db", number(static_cast<double>(*analysis.statusMaxclipDb))},
                  {"peak_level", level(analysis.statusPeakLevel)}};
    }
    Json chosen = nullptr;
    // Either form of the gain is enough for the object, and the missing one is null inside it. The
    // decibels come from the reference level and full scale, not from either stored gain.
    if (analysis.floatGain || analysis.fixedGain) {
        chosen = {{"float_gain", analysis.floatGain ? number(static_cast<double>(*analysis.floatGain)) : Json(nullptr)},
                  {"fixed_gain", orNull(analysis.fixedGain)},
                  {"db", liftDb(analysis.referenceLevel)},
                  {"integer_target_level", integerTargetLevel}};
    }
    return {{"parts_analyzed", analysis.partsAnalyzed},
            {"stop", stopText(analysis.stop)},
            {"max_clips", analysis.maxClips},
            {"sign_limit", analysis.signLimit},
            {"channels", channels},
            {"peak", level(peak)},
            {"peak_dbfs", dbfs(peak)},
            {"reference_level", level(analysis.referenceLevel)},
            {"reference_dbfs", dbfs(analysis.referenceLevel)},
            {"reason", reasonText(analysis.reason)},
            {"gain", chosen},
            {"clip_budget", budget},
            {"status_line", status}};
}

Json gainJson(const ReportGain& gain) {
    const bool integer = gain.arithmetic == GainArithmetic::Integer;
    Json target = nullptr;
    if (gain.source == GainSource::Analysis) {
        // Shows the level the reference is lifted to, which depends on the arithmetic. With a
        // target factor of 0.5 it is 16339 for integer and 16384 for float. Gains from other
        // sources have no such level and leave it null.
        target = level((integer ? integerTargetLevel : fullScaleLevel) * gain.peakTargetFactor);
    }
    Json db = nullptr;
    // Null here has two causes: gainDb had no value for the factor, or the result was infinite and
    // number refused it.
    if (const std::optional<double> applied = gainDb(gain)) db = number(*applied);
    return {{"source", gainSourceText(gain.source)},
            {"arithmetic", integer ? "integer" : "float"},
            {"factor", number(gain.factor)},
            {"db", db},
            {"fixed_gain", orNull(gain.fixedGain)},
            {"tenths_db", orNull(gain.tenthsDb)},
            {"target_level", target},
            {"capped_by", gain.cappedByMaxGain ? Json("max-gain") : Json(nullptr)},
            {"clamped", gain.clampedPerChannel}};
}

// Unlike orNull this also checks the value, so null means either absent or not finite, and a
// reader cannot tell which.
template <typename T>
Json numberOrNull(const std::optional<T>& value) {
    return value ? number(*value) : Json(nullptr);
}

// Bins as [index, count, sum] triples: compact for the hours of a long file.
Json binsJson(const std::vector<HistogramBin>& bins) {
    Json out = Json::array();
    for (const HistogramBin& bin : bins) out.push_back(Json::array({bin.index, bin.count, bin.sum}));
    return out;
}

Json loudnessJson(const ReportLoudness& loudness) {
    Json channels = Json::array();
    for (const ReportLoudnessChannel& channel : loudness.channels) {
        channels.push_back({{"true_peak_dbtp", number(channel.truePeakDbtp)}, {"weight", channel.weight}});
    }
    const std::optional<ReportLoudnessTarget>& target = loudness.target;
    Json limitedBy = nullptr;
    // Stays null both without a target and with a target that nothing limited.
    if (target && target->limitedBy) limitedBy = *target->limitedBy;
    // The four target fields are written even when no loudness target was set, as nulls, so the
    // keys do not depend on the options. The histogram carries its floor, resolution and top bin
    // beside the bins, so that a reader of the JSON need not know these constants.
    return {{"integrated_lufs", numberOrNull(loudness.integratedLufs)},
            {"range_lu", numberOrNull(loudness.rangeLu)},
            {"momentary_max_lufs", numberOrNull(loudness.momentaryMaxLufs)},
            {"short_term_max_lufs", numberOrNull(loudness.shortTermMaxLufs)},
            {"true_peak_dbtp", number(loudness.truePeakDbtp)},
            {"channels", channels},
            {"absolute_gate_lufs", number(loudness.absoluteGateLufs)},
            {"relative_gate_lufs", numberOrNull(loudness.relativeGateLufs)},
            {"target_lufs", target ? number(target->targetLufs) : Json(nullptr)},
            {"ceiling_dbtp", target ? number(target->ceilingDbtp) : Json(nullptr)},
            {"gain_db", target ? numberOrNull(target->gainDb) : Json(nullptr)},
            {"limited_by", limitedBy},
            {"histogram",
             {{"floor_lufs", LoudnessHistogram::floorLufs},
              {"bins_per_lu", LoudnessHistogram::binsPerLu},
              {"top_bin", LoudnessHistogram::topBin},
              {"blocks", binsJson(loudness.blockBins)},
              {"short_term", binsJson(loudness.shortTermBins)}}}};
}

// A rate of 0 gives null instead of a division by zero; 66150 frames at 44100 Hz give 1.5.
Json secondsOf(std::uint64_t frames, std::uint32_t rate) {
    if (rate == 0) return nullptr;
    return number(static_cast<double>(frames) / rate);
}

Json trimJson(const ReportTrim& trim) {
    return {{"cut_level", trim.cutLevel},
            {"start_frames", trim.startFrames},
            {"start_seconds", secondsOf(trim.startFrames, trim.rate)},
            {"end_frames", trim.endFrames},
            {"end_seconds", secondsOf(trim.endFrames, trim.rate)},
            {"keep_ms", trim.keepMs},
            {"all_quiet", trim.allQuiet}};
}

const char* headerFormText(HeaderForm form) {
    switch (form) {
        case HeaderForm::FloatFact: return "float-fact";
        case HeaderForm::Extensible: return "extensible";
        case HeaderForm::Rf64: return "rf64";
        case HeaderForm::Canonical44: break;
    }
    return "44-byte";
}

const char* outputWayText(ReportOutputWay way) {
    switch (way) {
        case ReportOutputWay::Direct: return "direct";
        case ReportOutputWay::InPlace: return "in-place";
        case ReportOutputWay::None: return "none";
        case ReportOutputWay::Renamed: break;
    }
    return "renamed";
}

const char* outputEndText(OutputEnd end) {
    switch (end) {
        case OutputEnd::Key: return "key";
        case OutputEnd::Signal: return "signal";
        case OutputEnd::IoError: return "io-error";
        case OutputEnd::Complete: break;
    }
    return "complete";
}

Json outputJson(const ReportOutput& output) {
    Json object = Json::object();
    putPath(object, output.path);
    object["header_form"] = headerFormText(output.headerForm);
    object["header_bytes"] = output.headerBytes;
    object["audio_bytes"] = output.audioBytes;
    object["bytes_written"] = output.bytesWritten;
    object["frames"] = output.frames;
    // Derived from the same field as "end", so the two cannot disagree.
    object["complete"] = output.end == OutputEnd::Complete;
    object["end"] = outputEndText(output.end);
    object["written"] = outputWayText(output.way);
    object["at_path"] = output.atPath;
    return object;
}

Json passTimeJson(const std::optional<ReportPassTime>& pass) {
    if (!pass) return nullptr;
    Json rate = nullptr;
    // 1048576 bytes are one MiB: 52428800 bytes in 2 seconds give 25. A pass too short to measure
    // keeps its seconds and bytes but has a null rate.
    if (pass->seconds > 0.0) rate = number(static_cast<double>(pass->bytes) / 1048576.0 / pass->seconds);
    return {{"seconds", number(pass->seconds)}, {"bytes", pass->bytes}, {"mib_per_second", rate}};
}

Json timeJson(const ReportTime& time) {
    return {{"total_seconds", number(time.totalSeconds)},
            {"analysis", passTimeJson(time.analysis)},
            {"processing", passTimeJson(time.processing)}};
}

// The builder runs only when the section exists, so the builders can take plain references and
// need no check of their own.
template <typename T, typename ToJson>
Json section(const std::optional<T>& value, ToJson toJson) {
    return value ? toJson(*value) : Json(nullptr);
}

// All of text, retrying short writes.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal that arrives before a byte is written fails the call with EINTR; nothing
            // was lost, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// There is no O_CREAT, so the target must exist, and no O_TRUNC, so what it holds is kept.
// O_APPEND puts each write at the end of a regular file, and O_NOCTTY keeps a terminal from
// becoming the controlling one.
int writeDirect(const std::string& path, std::string_view body) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_APPEND);
    if (fd < 0) return errno;
    const int error = writeAll(fd, body);
    // Close can report a late write failure, but it must not hide an earlier one, so its errno
    // counts only when the writing went well.
    if (::close(fd) != 0 && error == 0) return errno;
    return error;
}

// Through the run's own output handling: a hidden file beside the report,
// renamed over it once whole, or in place where a rename would do harm.
int writeReplacing(const std::string& path, std::string_view body) {
    OutputFile file;
    OpenRefusal refusal;
    // The report is no input; its clash with the run's files was refused
    // before. It is written after a stop signal too.
    const OutputOpen opened = file.open(path.c_str(), FileIdentity{}, refusal, OutputFile::StopSignals::Ignored);
    if (opened == OutputOpen::Interrupted) return EINTR;
    // Callers read 0 as success, so a refusal without an error number is given EINVAL; the faults
    // below fall back to EIO for the same reason.
    if (opened != OutputOpen::Opened) return refusal.error != 0 ? refusal.error : EINVAL;
    std::size_t written = 0;
    const IoFault write = writeExactly(
        file.stream(), std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), written);
    if (write) {
        // The half-written file is given up before returning, so commit is reached only with the
        // whole text written.
        file.abandon();
        return write.error != 0 ? write.error : EIO;
    }
    const IoFault commit = file.commit();
    if (commit) return commit.error != 0 ? commit.error : EIO;
    return 0;
}

// Whether the file is the one a standard descriptor of this process is open on.
bool openOnStandardStream(const struct stat& file) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        // Device and inode together identify a file whatever its name. A closed descriptor makes
        // fstat fail and is skipped.
        if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) return true;
    }
    return false;
}

// The name with its folders resolved, so "./a.json" and "a.json" compare
// alike; as given when the folder does not resolve.
std::string resolvedName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A name without a slash lies in the current folder. For "/a.json" the part before the slash
    // is empty, which realpath would refuse, so the root is named outright.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the folder is resolved, so the file itself need not exist yet. Given a null buffer,
    // realpath allocates the result, which is freed below once copied.
    char* resolved = ::realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string name = std::string(resolved) + "/" + base;
    std::free(resolved);
    return name;
}

}  // namespace

bool reportPathNames(const std::string& reportPath, const char* path) {
    // "-" stands for standard output and is no name, so it matches no path here; reportLandsOn
    // covers that case.
    if (reportPath == "-") return false;
    // Where each write would land, the final links followed as the output's
    // own open follows them: a dangling link to an output not made yet, or a
    // folder reached through a bind mount, is still the same place.
    const std::optional<FilePlace> report = placeOf(reportPath);
    const std::optional<FilePlace> other = placeOf(path);
    // Places are compared only when both could be found; otherwise the resolved names decide.
    if (report && other) return *report == *other;
    return resolvedName(reportPath) == resolvedName(path);
}

bool reportLandsOn(const std::string& reportPath, const char* path) {
    // Standard output may itself be redirected to a file of the run, as with "> out.wav", so the
    // open descriptor is compared instead of a name.
    if (reportPath == "-") return descriptorIsFileAt(STDOUT_FILENO, path);
    return reportPathNames(reportPath, path);
}

std::string_view gainSourceText(GainSource source) {
    switch (source) {
        case GainSource::FixedDb: return "fixed-db";
        case GainSource::Loudness: return "loudness";
        case GainSource::Analysis: break;
    }
    return "analysis";
}

std::optional<double> gainDb(const ReportGain& gain) {
    // Zero, negative and NaN factors have no decibel value. An infinite factor passes and gives
    // infinity, which gainJson writes as null; a factor of 2 gives about 6.02.
    if (!(gain.factor > 0.0)) return std::nullopt;
    return 20.0 * std::log10(gain.factor);
}

std::string_view exitWordText(ExitWord word) {
    switch (word) {
        case ExitWord::Ok: return "ok";
        case ExitWord::StoppedByKey: return "stopped-by-key";
        case ExitWord::Usage: return "usage";
        case ExitWord::NothingToDo: return "nothing-to-do";
        case ExitWord::InputOpen: return "input-open";
        case ExitWord::OutputOpen: return "output-open";
        case ExitWord::Buffer: return "buffer";
        case ExitWord::TooShort: return "too-short";
        case ExitWord::TooLong: return "too-long";
        case ExitWord::IoError: return "io-error";
        case ExitWord::Unsupported: return "unsupported";
        case ExitWord::Internal: return "internal";
        case ExitWord::Signal: return "signal";
    }
    // Each enumerator has its case above, so this is reached only by a value outside the
    // enumeration.
    return "internal";
}

std::string toValidUtf8(std::string_view bytes, bool& valid) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    // The caller's flag is overwritten, not combined, so one flag cannot gather the result of
    // several calls.
    valid = true;
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = wellFormedLength(bytes);
        if (length == 0) {
            valid = false;
            out += replacement;
            // Only one byte is skipped, so reading resumes at the next one and no good character
            // is swallowed. E2 82 41 gives two replacement characters and then "A", since 82 alone
            // cannot start a sequence.
            bytes.remove_prefix(1);
        } else {
            out += bytes.substr(0, length);
            bytes.remove_prefix(length);
        }
    }
    return out;
}

// The order of the assignments is the order of the keys in the text, because the JSON type keeps
// insertion order; moving a line changes each report. The result is indented by two spaces and
// ends with a newline.
std::string reportText(const RunReport& report) {
    Json argv = Json::array();
    for (const std::string& word : report.argv) argv.push_back(text(word));
    Json root = Json::object();
    root["schema"] = 1;
    root["tool"] = {{"name", "tambrelo"}, {"version", TAMBRELO_VERSION}};
    root["argv"] = argv;
    root["exit"] = {{"code", report.exit.code},
                    {"word", exitWordText(report.exit.word)},
                    {"message", report.exit.message ? text(*report.exit.message) : Json(nullptr)}};
    root["input"] = section(report.input, inputJson);
    root["format"] = section(report.format, formatJson);
    root["plan"] = section(report.plan, planJson);
    root["analysis"] = section(report.analysis, analysisJson);
    root["gain"] = section(report.gain, gainJson);
    root["trim"] = section(report.trim, trimJson);
    root["loudness"] = section(report.loudness, loudnessJson);
    root["output"] = section(report.output, outputJson);
    root["time"] = section(report.time, timeJson);
    return root.dump(2) + "\n";
}

ReportWrite writeReport(const RunReport& report, const std::string& path) {
    return writeReportText(reportText(report), path);
}

ReportWrite writeReportText(const std::string& body, const std::string& path) {
    if (path == "-") {
        // writeAll goes straight to the descriptor, past the stdio buffer. Text printed earlier
        // and still buffered would otherwise come out after the report.
        std::fflush(stdout);
        return {writeAll(STDOUT_FILENO, body)};
    }
    struct stat existing {};
    // stat follows links, so a link to a device counts as the device. When stat fails for whatever
    // reason, the path takes the replacing way, whose open then reports the error.
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // A device, a FIFO, or a name for one of this process's descriptors
    // (/dev/stdout) is written as it is: there is nothing to rename into place.
    // A regular file that merely lies below /dev/ (/dev/shm/r.json) is
    // replaced as anywhere else, not appended to.
    const bool underDescriptorFolders = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
    // With standard output sent to log.txt, /dev/stdout is found to be a regular file, yet
    // renaming over that name would miss the log, so it is appended to directly. The same log
    // given by its own name is outside these folders and is replaced.
    const bool descriptorAlias = exists && underDescriptorFolders && openOnStandardStream(existing);
    if (exists && (!S_ISREG(existing.st_mode) || descriptorAlias)) return {writeDirect(path, body)};
    return {writeReplacing(path, body)};
}

}  // namespace tambrelo
