#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tambrelo::test {

using Bytes = std::vector<std::uint8_t>;

// Builds WAV files byte by byte, so every odd layout fits on one line:
// WavBytes().riff().fmt(2, 44100, 16).chunk("LIST", 3).data(frames).bytes()
// The RIFF size is filled in by bytes().
class WavBytes {
public:
    // "RIFF", a size filled in later, then the form type.
    WavBytes& riff(std::string_view tag = "RIFF", std::string_view form = "WAVE");
    // A PCM format chunk of 16 bytes (or fmtSize, padded with zero bytes).
    WavBytes& fmt(std::uint16_t channels = 2, std::uint32_t rate = 44100, std::uint16_t bits = 16,
                  std::uint32_t fmtSize = 16, std::uint16_t formatTag = 1, std::string_view id = "fmt ");
    // Any chunk with a body of size bytes of fill, plus its pad byte when odd.
    WavBytes& chunk(std::string_view id, std::uint32_t size, std::uint8_t fill = 0);
    // A chunk with the given body.
    WavBytes& chunkWith(std::string_view id, const Bytes& body);
    // "data", its size (the audio's unless given), then the audio.
    WavBytes& data(const Bytes& audio);
    WavBytes& dataWithSize(const Bytes& audio, std::uint32_t declaredSize);
    WavBytes& raw(const Bytes& extra);
    WavBytes& raw(std::string_view text);
    WavBytes& u16(std::uint16_t value);
    WavBytes& u32(std::uint32_t value);

    // The file; the RIFF size counts everything after its field.
    Bytes bytes() const;

private:
    Bytes bytes_;
    bool riffSizeFromLength_ = false;
};

// 16-bit stereo frames as little-endian bytes.
struct Frame {
    std::int16_t left;
    std::int16_t right;
};
Bytes frameBytes(const std::vector<Frame>& frames);
std::vector<Frame> framesOf(const Bytes& bytes, std::size_t offset = 0);

// The frames with left and right exchanged, as -sw must write them.
std::vector<Frame> swapped(std::vector<Frame> frames);
// The same on audio bytes: every whole 4-byte frame's two samples exchanged.
Bytes swapped(const Bytes& audio);
// first followed by second.
Bytes concat(Bytes first, const Bytes& second);

// A canonical 44-byte-header 16-bit stereo WAV around the frames.
Bytes canonicalWav(const std::vector<Frame>& frames);
Bytes canonicalWav(const Bytes& audio);

// Deterministic test audio: a tone of the given peak with quiet ends.
std::vector<Frame> toneFrames(std::size_t count, std::int16_t peak, std::uint32_t seed = 1);

std::uint32_t le32At(const Bytes& bytes, std::size_t offset);

// Files for tests.
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);
// Extends (or cuts) the file to length bytes; what is added is a hole that
// reads as zeros and takes no disk space. False when it fails.
bool setFileLength(const std::string& path, std::uint64_t length);

}  // namespace tambrelo::test
