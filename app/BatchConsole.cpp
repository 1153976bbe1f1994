/*
 * Formats the result lines of a batch and writes them to one stream, together with a progress line
 * that is redrawn in place on a terminal. begin sets the totals and the clock, fileCounted and
 * fileDone advance the counts, and tick redraws at intervals. The counts and the progress flag are
 * shared under one mutex, which the public methods take before touching them. Whatever prints a
 * full line first erases a progress line still showing, and finish removes the last one.
 */
#include "app/BatchConsole.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <string_view>

#include "platform/Messages.h"

namespace tambrelo {
namespace {

constexpr double mebibyte = 1048576.0;

// Rounds to whole seconds before splitting, so 3725.6 becomes 3726 and reads 1:02:06. The value
// must not be negative, because it is cast to an unsigned type.
std::string clockText(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text.data();
}

std::string figureText(std::optional<double> value) {
    // A missing figure and one that is not finite print alike, as silence has no level to show.
    if (!value || !std::isfinite(*value)) return "-inf";
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", *value);
    return text.data();
}

// Erases the progress line from its start: a terminal's own control.
constexpr char clearLine[] = "\r\033[K";

}  // namespace

std::string albumFileLine(const BatchFile& file, const RunReport& report, bool peak) {
    std::string line;
    std::array<char, 96> text{};
    // Without an analysis the level stays 0, so with peak set the line reads as silent. A level of
    // 16384 prints as "reference 16384.0 (-6.02 dBFS)". Each part ends in a space so that the path
    // can follow directly.
    const double level = report.analysis ? report.analysis->referenceLevel : 0.0;
    if (peak && level > 0.0) {
        std::snprintf(text.data(), text.size(), "reference %.1f (%+.2f dBFS) ", level,
                      20.0 * std::log10(level / 32768.0));
        line += text.data();
    } else if (peak) {
        line += "reference 0 (silent) ";
    }
    if (const std::optional<ReportLoudness>& loudness = report.loudness) {
        line += "loudness " + figureText(loudness->integratedLufs) + " LUFS, range " + figureText(loudness->rangeLu) +
                " LU, true peak " + figureText(loudness->truePeakDbtp) + " dBTP ";
    }
    return line + file.input;
}

std::string fileLine(const BatchFile& file, const FileResult& result) {
    // An empty outcome means the file was never run. Messages follow the path, the first after a
    // colon and later ones after a bar, as in "a.wav: first | second".
    std::string line = result.outcome ? std::string(exitWordText(*result.outcome)) : std::string("not-started");
    line += ' ';
    line += file.input;
    for (std::size_t i = 0; i < result.lines.size(); ++i) line += (i == 0 ? ": " : " | ") + result.lines[i];
    return line;
}

bool mustRead(const FileResult& result) {
    // An empty outcome equals neither word, so a file that was not started must be read too.
    const bool fine = result.outcome == ExitWord::Ok || result.outcome == ExitWord::NothingToDo;
    // Nothing to do is said by the run itself; in a batch it is no news.
    const std::string_view nothing = std::string_view(msg::nothingToDo).substr(1);
    return !fine || std::any_of(result.lines.begin(), result.lines.end(),
                                [nothing](const std::string& line) { return line != nothing; });
}

BatchConsole::BatchConsole(std::FILE* stream, bool terminal, bool quiet)
    : stream_(stream), terminal_(terminal), quiet_(quiet) {}

void BatchConsole::begin(const char* label, std::uint64_t files, std::uint64_t bytes) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Only the pointer is kept, so the label's text must outlive the progress lines that print it.
    label_ = label;
    files_ = files;
    bytes_ = bytes;
    filesDone_ = 0;
    bytesDone_ = 0;
    started_ = std::chrono::steady_clock::now();
}

// Advances the counts without printing; the new figures appear with the next progress draw.
void BatchConsole::fileCounted(const BatchFile& file) {
    const std::lock_guard<std::mutex> hold(lock_);
    ++filesDone_;
    bytesDone_ += file.size;
}

// Takes no lock itself: callers already hold the mutex, and locking it again on the same thread
// would hang.
void BatchConsole::write(const std::string& text) {
    // One call, so a line leaves in one piece even where others write too.
    std::fwrite(text.data(), 1, text.size(), stream_);
}

// Reads the shared counts, so the caller must hold the mutex. The text starts with the erase
// sequence and has no newline, which lets each draw replace the one before.
std::string BatchConsole::progressText() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(bytesDone_) / seconds : 0.0;
    // Time left only once the rate means something: a MiB done, a fifth of a second gone.
    const bool measured = bytesDone_ >= 1048576 && seconds >= 0.2;
    // The measured test also keeps the rate above 0 for the division. The min stops the unsigned
    // subtraction from wrapping if more bytes are counted than were announced. With 25 of 100 MiB
    // done in 5 seconds, the rate is 5 MiB/s and 0:00:15 is left.
    const std::string left =
        measured ? clockText(static_cast<double>(bytes_ - std::min(bytes_, bytesDone_)) / rate) : "-";
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(), "%s%s %" PRIu64 "/%" PRIu64 "  %.1f/%.1f MiB  %.1f MiB/s  %s left",
                  clearLine, label_, filesDone_, files_, static_cast<double>(bytesDone_) / mebibyte,
                  static_cast<double>(bytes_) / mebibyte, rate / mebibyte, left.c_str());
    return text.data();
}

void BatchConsole::fileDone(const BatchFile& file, const FileResult& result) {
    const std::lock_guard<std::mutex> hold(lock_);
    ++filesDone_;
    // A file stopped in flight counts as ended, but its bytes were not done.
    const bool stopped = result.outcome == ExitWord::Signal || result.outcome == ExitWord::StoppedByKey;
    if (!stopped) bytesDone_ += file.size;
    // Lines that must be read pass even when quiet; the others show only off a terminal, where no
    // progress line stands in for them.
    const bool shows = mustRead(result) || (!terminal_ && !quiet_);
    if (!shows) return;
    std::string text = terminal_ && progressShown_ ? clearLine : "";
    text += fileLine(file, result) + "\n";
    // The erased progress line is put back in the same write as the file's line, so no gap shows
    // between them.
    if (terminal_ && !quiet_) text += progressText();
    progressShown_ = terminal_ && !quiet_;
    write(text);
}

void BatchConsole::tick() {
    if (!terminal_ || quiet_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const auto now = std::chrono::steady_clock::now();
    // A call 40 ms after the last tick that drew returns here, while one after 110 ms redraws,
    // however often callers tick.
    if (now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    write(progressText());
    progressShown_ = true;
}

void BatchConsole::say(const std::string& line) {
    const std::lock_guard<std::mutex> hold(lock_);
    std::string text = terminal_ && progressShown_ ? clearLine : "";
    write(text + line + "\n");
    // The progress line is not redrawn here; clearing the flag keeps the next line from erasing
    // what is no longer there.
    progressShown_ = false;
}

void BatchConsole::finish() {
    const std::lock_guard<std::mutex> hold(lock_);
    // Without this the last progress line would stay on screen, with later output starting on it.
    if (progressShown_) write(clearLine);
    progressShown_ = false;
}

}  // namespace tambrelo
