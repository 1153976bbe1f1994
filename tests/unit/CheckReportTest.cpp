/*
 * Pins the text block that a check prints for one file, byte for byte. Each test fills a WavLayout
 * by hand, with no file read, and compares the whole block, so a changed order, space or line end
 * fails. A file that could not be opened has no layout and goes through uncheckedBlock with a
 * single finding instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wav/CheckReport.h"

namespace tambrelo {
namespace {

// The array reference takes only literals of four characters plus the terminator, so short ids
// must be padded, as in "fmt ".
ChunkEntry entry(const char (&id)[5], std::int64_t offset, std::uint64_t size) {
    return {{id[0], id[1], id[2], id[3]}, offset, size};
}

TEST(CheckBlock, OneRecordPerLineInTheFixedOrder) {
    WavLayout layout;
    // The data chunk keeps the size 0 its header holds, while the audio line shows the resolved
    // 4000 bytes; LIST follows at 44 + 4000.
    layout.chunks = {entry("fmt ", 12, 16), entry("data", 36, 0), entry("LIST", 4044, 26)};
    layout.chunkWalk = true;
    layout.formatState = FormatState::Read;
    layout.format = SampleFormat{SampleEncoding::Pcm, 24, 6, 48000, 24, 0x3F, 0xFFFE};
    layout.audioStart = 44;
    // A frame is 6 channels of 3 bytes, so 4000 / 18 gives 222 whole frames and a rest that is not
    // counted.
    layout.audioLength = 4000;
    layout.findings = {{FindingCode::ChunksAfterData, "Data chunk size 0 (an unfinished recording): ..."},
                       {FindingCode::PartialFrame, "The audio ends inside a frame"}};
    EXPECT_EQ(checkBlock("rec/take 1.wav", layout),
              "file rec/take 1.wav\n"
              "chunk fmt 12 16\n"
              "chunk data 36 0\n"
              "chunk LIST 4044 26\n"
              "format pcm 24 6 48000\n"
              "audio 44 4000 222\n"
              "finding chunks-after-data Data chunk size 0 (an unfinished recording): ...\n"
              "finding partial-frame The audio ends inside a frame\n");
}

TEST(CheckBlock, FloatUnsupportedAndNotWav) {
    WavLayout flt;
    flt.formatState = FormatState::Read;
    flt.format = SampleFormat{SampleEncoding::Float, 64, 1, 96000, 64, 0, 3};
    flt.audioStart = 58;
    flt.audioLength = 800;
    EXPECT_EQ(checkBlock("f.wav", flt), "file f.wav\nformat float 64 1 96000\naudio 58 800 100\n");

    WavLayout adpcm;
    // An unsupported format prints its tag alone, and its frame count is 0 because no frame size
    // can be relied on.
    adpcm.formatState = FormatState::Unsupported;
    adpcm.format.formatTag = 0x11;
    adpcm.audioStart = 60;
    adpcm.audioLength = 1000;
    adpcm.findings = {{FindingCode::UnsupportedFormat, "tag 0x0011"}};
    EXPECT_EQ(checkBlock("a.wav", adpcm),
              "file a.wav\nformat unsupported 0x0011\naudio 60 1000 0\nfinding unsupported-format tag 0x0011\n");

    // With the format state left at its default, neither a format nor an audio line appears.
    WavLayout mp3;
    mp3.findings = {{FindingCode::NotWav, "Not a WAV file"}};
    EXPECT_EQ(checkBlock("song.mp3", mp3), "file song.mp3\nfinding not-wav Not a WAV file\n");

    EXPECT_EQ(uncheckedBlock("gone.wav", {FindingCode::CannotOpen, "No such file or directory"}),
              "file gone.wav\nfinding cannot-open No such file or directory\n");
}

TEST(CheckBlock, EveryCodeHasItsOwnLowerCaseWord) {
    std::set<std::string> words;
    // The loop relies on CannotOpen being the last code; one declared after it would go unchecked.
    for (int code = 0; code <= static_cast<int>(FindingCode::CannotOpen); ++code) {
        const std::string word = findingWord(static_cast<FindingCode>(code));
        SCOPED_TRACE(word);
        EXPECT_NE(word, "unknown");
        EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
        // insert reports false for a word already in the set, which catches two codes sharing one.
        EXPECT_TRUE(words.insert(word).second);
    }
}

}  // namespace
}  // namespace tambrelo
