/*
 * Renders the check result of one WAV file as text records. Both public functions build a single
 * string in output order: the file record first, findings last. checkBlock puts chunk, format and
 * audio records between them, taken from a finished WavLayout, which it only reads.
 */
#include "wav/CheckReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "wav/ChunkChain.h"

namespace tambrelo {
namespace {

// Output is cut at 159 characters, and a cut record would lose its newline. Use it only for
// records of bounded length; paths and finding texts are appended to the string directly instead.
void appendLine(std::string& block, const char* format, auto... args) {
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    block += line;
}

void appendFinding(std::string& block, const Finding& finding) {
    block += "finding ";
    block += findingWord(finding.code);
    block += ' ';
    block += finding.text;
    block += '\n';
}

// "file PATH": a byte below 0x20 (a newline, a tab) or 0x7F in the name is
// shown as \xHH, as in chunk ids, so one record stays one line.
std::string fileRecord(std::string_view path) {
    std::string record = "file ";
    for (const char c : path) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control bytes; the cast keeps such names readable.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) {
            appendLine(record, "\\x%02X", static_cast<unsigned>(byte));
        } else {
            record += c;
        }
    }
    record += '\n';
    return record;
}

const char* encodingWord(SampleEncoding encoding) { return encoding == SampleEncoding::Float ? "float" : "pcm"; }

}  // namespace

std::string checkBlock(std::string_view path, const WavLayout& layout) {
    std::string block = fileRecord(path);
    for (const ChunkEntry& chunk : layout.chunks) {
        appendLine(block, "chunk %s %" PRId64 " %" PRIu64 "\n", chunkIdText(chunk.id).c_str(), chunk.offset,
                   chunk.size);
    }
    // A single NotWav finding suppresses both the format and the audio record; with no findings at
    // all the file counts as WAV.
    const bool wav = std::none_of(layout.findings.begin(), layout.findings.end(),
                                  [](const Finding& finding) { return finding.code == FindingCode::NotWav; });
    if (wav) {
        const SampleFormat& format = layout.format;
        if (layout.formatState == FormatState::Unsupported) {
            appendLine(block, "format unsupported 0x%04X\n", static_cast<unsigned>(format.formatTag));
        } else {
            appendLine(block, "format %s %u %u %" PRIu32 "\n", encodingWord(format.encoding),
                       static_cast<unsigned>(format.bits), static_cast<unsigned>(format.channels), format.rate);
        }
        // The length can be negative when the data would start past the end of the file, as
        // resolveAudioEnd returns it; that is printed as 0.
        const std::int64_t bytes = std::max<std::int64_t>(0, layout.audioLength);
        // A partial last frame is not counted: 1003 bytes at a block size of 4 give 250 frames.
        // The zero test also keeps the division valid.
        const std::int64_t frames =
            layout.formatState == FormatState::Unsupported || format.blockAlign() == 0 ? 0 : bytes / format.blockAlign();
        appendLine(block, "audio %" PRId64 " %" PRId64 " %" PRId64 "\n", layout.audioStart, bytes, frames);
    }
    for (const Finding& finding : layout.findings) appendFinding(block, finding);
    return block;
}

std::string uncheckedBlock(std::string_view path, const Finding& why) {
    std::string block = fileRecord(path);
    appendFinding(block, why);
    return block;
}

}  // namespace tambrelo
