#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tambrelo {

// The kinds of header fault the reader repairs or reports; each has a fixed
// lower-case word that the check mode prints.
enum class FindingCode : std::uint8_t {
    RiffSize,         // the RIFF size field is not the file length - 8
    DataSize,         // data chunk size 0 or 0xFFFFFFFF: the audio runs to the end of the file
    DataPastEnd,      // data chunk size past the end of the file: the audio runs to the end
    ChunksAfterData,  // an unfinished data chunk with chunks after the audio: the audio ends at them
    WrappedSize,      // data chunk size is the audio length modulo 2^32
    MissingPad,       // the last chunk of the file lacks the pad byte of its odd size
    TrailingBytes,    // bytes after the last chunk that are no chunk
    ChunkPastEnd,     // a chunk before the audio whose size runs past the end of the file
    PartialFrame,     // the audio ends inside a frame; the partial frame is not used
    UnsupportedFormat,
    FormatAssumed,    // no usable format chunk: 16-bit stereo 44100 Hz assumed
    DamagedHeader,    // the chunk walk failed; the fixed layout and the data search were used
    NotWav,           // not a WAV file at all
    Rf64Size,         // RF64 sizes that disagree with each other or with the file
    CannotOpen,       // the file cannot be opened or read
    Empty,            // the file holds no bytes at all
};

// The word for the code, as the check mode prints it.
const char* findingWord(FindingCode code);

// True for the findings a run says once in its status line: the repairs
// that change which bytes are the audio, or how they are read.
bool isRepair(FindingCode code);

struct Finding {
    FindingCode code;
    std::string text;  // what was found and what was done, as one sentence without an end mark
    bool operator==(const Finding&) const = default;
};

// A finding's text, from its printf format in the messages file.
template <typename... Args>
std::string findingText(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace tambrelo
