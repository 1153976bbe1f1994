/*
 * Tests how the end of the audio is found when the data chunk's size field cannot be taken at face
 * value. findTrailingChain looks near the end of the file for chunks that run exactly to its last
 * byte, and resolveAudioEnd weighs the size field, such a chain and the file length, and returns
 * the length with findings for what it repaired. Both read only through a RangeReader, so the
 * tests supply files from memory: MemoryFile holds real bytes, SparseFile stands in for files past
 * 4 GiB. Both count the bytes read, which lets tests bound the cost of a search as well as check
 * its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/WavBytes.h"
#include "wav/ChunkChain.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::WavBytes;

// The RIFF header takes 12 bytes, the fmt chunk 8 + 16 and the data chunk's own header 8, so the
// audio begins at 44.
constexpr std::int64_t dataStart = 44;

// Audio bytes that never look like a chunk id (all below 0x20).
Bytes quietAudio(std::size_t length) {
    Bytes audio(length);
    // The largest value is 30 (0x1E), so no position inside the audio can pass for the start of a
    // chunk, and a test finds only the chunks it placed.
    for (std::size_t i = 0; i < length; ++i) audio[i] = static_cast<std::uint8_t>(i % 31);
    return audio;
}

// A file held in memory, read through a RangeReader that counts its reads.
struct MemoryFile {
    Bytes bytes;
    std::int64_t bytesRead = 0;
    // The returned reader holds a pointer to this object, so the file must outlive it and must not
    // be moved or copied elsewhere while the reader is in use.
    RangeReader reader() {
        return [this](std::int64_t offset, std::span<std::uint8_t> out) {
            // A range that leaves the file fails as a whole: nothing is copied and nothing is
            // counted, so there are no short reads.
            if (offset < 0 || offset + static_cast<std::int64_t>(out.size()) > static_cast<std::int64_t>(bytes.size())) {
                return false;
            }
            std::copy_n(bytes.begin() + offset, out.size(), out.begin());
            bytesRead += static_cast<std::int64_t>(out.size());
            return true;
        };
    }
    std::int64_t length() const { return static_cast<std::int64_t>(bytes.size()); }
};

// An unfinished recording: header, data size field, audio, then whatever
// the recorder appended.
MemoryFile recording(const Bytes& audio, const Bytes& after, std::uint32_t sizeField = 0) {
    MemoryFile file;
    // The size field is written as given, whatever the real length of the audio, which is how the
    // tests make headers that disagree with the file.
    file.bytes = WavBytes().riff().fmt().dataWithSize(audio, sizeField).raw(after).bytes();
    return file;
}

// LIST takes 8 + 26 = 34 bytes and cue 8 + 28 = 36. Both bodies are even, so the 70 bytes need no
// padding.
Bytes listAndCue() { return WavBytes().chunk("LIST", 26, 'a').chunk("cue ", 28, 1).bytes(); }

std::vector<std::string> idsOf(const TrailingChain& chain) {
    std::vector<std::string> ids;
    for (const ChunkEntry& chunk : chain.chunks) ids.emplace_back(chunk.id.begin(), chunk.id.end());
    return ids;
}

TEST(TrailingChain, ChunksAfterTheAudioAreFoundWhereTheyBegin) {
    MemoryFile file = recording(quietAudio(4000), listAndCue());
    const TrailingChain chain = findTrailingChain(file.length(), dataStart, file.reader());
    ASSERT_TRUE(chain.found);
    EXPECT_EQ(chain.start, dataStart + 4000);
    EXPECT_EQ(idsOf(chain), (std::vector<std::string>{"LIST", "cue "}));
    ASSERT_EQ(chain.chunks.size(), 2U);
    // Offsets point at a chunk's header, not its body: the second chunk lies 34 bytes on, after
    // the 8-byte header and 26-byte body of LIST.
    EXPECT_EQ(chain.chunks[1].offset, dataStart + 4000 + 34);
    EXPECT_EQ(chain.chunks[1].size, 28U);
    EXPECT_FALSE(chain.lastPadMissing);
}

struct NoChainCase {
    std::string name;
    Bytes audio;
    Bytes after;
};

TEST(TrailingChain, NoChainWhereNoneEndsExactlyAtTheEnd) {
    // A chain counts only if its sizes lead from its first header to exactly the last byte, so one
    // byte short or two bytes over is enough to reject it. In the row with the missing pad, LIST
    // takes 13 bytes, so cue sits at an odd distance from the data start and cannot begin a chain
    // by itself either.
    const std::vector<NoChainCase> cases = {
        {"NothingAfterTheAudio", quietAudio(4000), {}},
        // Its size claims one byte more than the file holds.
        {"ChainAlmostEndsAtTheEnd", quietAudio(4000), WavBytes().raw("LIST").u32(26).raw(Bytes(25, 'a')).bytes()},
        {"ChainEndsTwoBytesEarly", quietAudio(4000), WavBytes().chunk("LIST", 26).raw(Bytes(2, 0)).bytes()},
        // At an odd distance from the data start: not a chunk boundary.
        {"OddDistanceFromTheDataStart", quietAudio(4001), WavBytes().chunk("LIST", 26).bytes()},
        // A missing pad byte is accepted on the very last chunk only.
        {"MissingPadBeforeTheLastChunk", quietAudio(4000),
         WavBytes().raw("LIST").u32(5).raw("abcde").chunk("cue ", 4).bytes()},
        // The chain begins more than 1 MiB before the end.
        {"ChainBeforeTheSearchedEnd", quietAudio(4000), WavBytes().chunk("LIST", (1U << 20) + 16).bytes()},
        // An id byte outside 0x20..0x7E.
        {"IdByteNotPrintable", quietAudio(4000), WavBytes().chunk(std::string_view("LI\x7FT", 4), 26).bytes()},
    };
    for (const NoChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file = recording(c.audio, c.after);
        const TrailingChain chain = findTrailingChain(file.length(), dataStart, file.reader());
        EXPECT_FALSE(chain.found) << "found at " << chain.start;
    }
}

TEST(TrailingChain, MissingPadOnTheLastChunkIsAccepted) {
    MemoryFile file = recording(quietAudio(4000), WavBytes().chunk("LIST", 20).raw("id3 ").u32(5).raw("abcde").bytes());
    const TrailingChain chain = findTrailingChain(file.length(), dataStart, file.reader());
    ASSERT_TRUE(chain.found);
    EXPECT_EQ(chain.start, dataStart + 4000);
    EXPECT_EQ(idsOf(chain), (std::vector<std::string>{"LIST", "id3 "}));
    // The last body has 5 bytes with no pad after it, so the file ends one byte before the even
    // boundary. The chain is still taken, but the flag must tell the caller.
    EXPECT_TRUE(chain.lastPadMissing);
}

TEST(TrailingChain, TheEarliestChainIsTaken) {
    // "JUNK" of 4 bytes leads into the LIST that alone ends at the end too.
    MemoryFile file = recording(quietAudio(4000), WavBytes().chunk("JUNK", 4).chunk("LIST", 20).bytes());
    const TrailingChain chain = findTrailingChain(file.length(), dataStart, file.reader());
    ASSERT_TRUE(chain.found);
    // JUNK takes 12 bytes, so a chain starting at LIST, at 4000 + 12, would also reach the end.
    // Taking that one would leave the JUNK chunk inside the audio.
    EXPECT_EQ(chain.start, dataStart + 4000);
    EXPECT_EQ(idsOf(chain), (std::vector<std::string>{"JUNK", "LIST"}));
}

TEST(TrailingChain, OnlyTheLastMebibyteIsRead) {
    MemoryFile file = recording(quietAudio(3U << 20), listAndCue());
    const TrailingChain chain = findTrailingChain(file.length(), dataStart, file.reader());
    ASSERT_TRUE(chain.found);
    EXPECT_EQ(chain.start, dataStart + (3 << 20));
    // The counter adds up every successful read, so reading the same window twice would break this
    // bound too.
    EXPECT_LE(file.bytesRead, trailingChainWindow);
}

TEST(TrailingChain, AFailedReadFindsNothing) {
    const RangeReader failing = [](std::int64_t, std::span<std::uint8_t>) { return false; };
    // The length of 5000 is only claimed, with no bytes behind it. A read error must end as "no
    // chain" and not as a chain built from an unfilled buffer.
    EXPECT_FALSE(findTrailingChain(5000, dataStart, failing).found);
}

// The size field is used twice: written into the file's header and passed to resolveAudioEnd,
// which does not look it up itself.
struct EndCase {
    std::string name;
    Bytes audio;
    Bytes after;
    std::uint32_t sizeField;
    std::int64_t length;         // the audio length the test expects
    std::vector<FindingCode> codes;
};

TEST(AudioEnd, UnfinishedSizesEndAtTheChainOrTheLastWholeFrame) {
    // Frames are 4 bytes here, so 4003 bytes with nothing after them are cut to 4000. With a chain
    // present, the audio ends at the chain's start instead, 4000 bytes in.
    const Bytes audio = quietAudio(4000);
    const Bytes padless = WavBytes().chunk("LIST", 20).raw("id3 ").u32(5).raw("abcde").bytes();
    const std::vector<EndCase> cases = {
        {"SizeZeroWithChunksAfter", audio, listAndCue(), 0, 4000, {FindingCode::ChunksAfterData}},
        {"PlaceholderWithChunksAfter", audio, listAndCue(), 0xFFFFFFFF, 4000, {FindingCode::ChunksAfterData}},
        {"PastTheEndWithChunksAfter", audio, listAndCue(), 1000000, 4000, {FindingCode::ChunksAfterData}},
        {"MissingPadIsAFinding", audio, padless, 0, 4000, {FindingCode::ChunksAfterData, FindingCode::MissingPad}},
        {"SizeZeroNothingAfter", quietAudio(4003), {}, 0, 4000, {FindingCode::DataSize}},
        {"PastTheEndNothingAfter", quietAudio(4003), {}, 5000, 4000, {FindingCode::DataPastEnd}},
        // A true size leaves the chunks after the audio to the walk.
        {"TrueSize", audio, listAndCue(), 4000, 4000, {}},
        {"TrueSizeShorterThanTheRest", audio, {}, 2000, 2000, {}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file = recording(c.audio, c.after, c.sizeField);
        // The second argument tells whether the size came from a ds64 chunk; false means the
        // 32-bit field, for which 0, 0xFFFFFFFF and a size past the end all call for a repair.
        const AudioEnd end = resolveAudioEnd(c.sizeField, false, dataStart, file.length(), 4, file.reader());
        EXPECT_EQ(end.length, c.length);
        std::vector<FindingCode> codes;
        for (const Finding& finding : end.findings) codes.push_back(finding.code);
        // Comparing vectors fixes the order as well: the finding about the size comes before the
        // one about the missing pad.
        EXPECT_EQ(codes, c.codes);
    }
}

TEST(AudioEnd, ARepairNamesWhatWasFoundAndTheLengthUsed) {
    MemoryFile file = recording(quietAudio(4000), listAndCue());
    const AudioEnd end = resolveAudioEnd(0, false, dataStart, file.length(), 4, file.reader());
    ASSERT_EQ(end.findings.size(), 1U);
    // The text quotes the size field as stored, in decimal, then the ids of the chain without
    // their trailing spaces, then the length that was used.
    EXPECT_EQ(end.findings[0].text, "Data chunk size 0 (an unfinished recording): the audio ends where the chunks "
                                    "after it begin (LIST cue), 4000 bytes");
    MemoryFile bare = recording(quietAudio(4003), {}, 0xFFFFFFFF);
    const AudioEnd toEnd = resolveAudioEnd(0xFFFFFFFF, false, dataStart, bare.length(), 4, bare.reader());
    ASSERT_EQ(toEnd.findings.size(), 1U);
    EXPECT_EQ(toEnd.findings[0].text, "Data chunk size 4294967295 (an unfinished recording): the audio runs to the "
                                      "last whole frame of the file, 4000 bytes");
}

TEST(AudioEnd, ATrueSizeReadsNothing) {
    MemoryFile file = recording(quietAudio(4000), listAndCue(), 4000);
    resolveAudioEnd(4000, false, dataStart, file.length(), 4, file.reader());
    // The size fits, and the file is far too short to hold another 4 GiB, so there is no other
    // candidate to look for and the reader must not be called.
    EXPECT_EQ(file.bytesRead, 0);
}

// A file of any length: its bytes are zero except where placed, so a file
// past 4 GiB costs nothing.
struct SparseFile {
    std::int64_t length = 0;
    std::map<std::int64_t, Bytes> placed;
    std::int64_t bytesRead = 0;
    // As with MemoryFile, the reader points back at this object, so the object has to stay alive
    // and in place while the reader is used.
    RangeReader reader() {
        return [this](std::int64_t offset, std::span<std::uint8_t> out) {
            if (offset < 0 || offset + static_cast<std::int64_t>(out.size()) > length) return false;
            std::fill(out.begin(), out.end(), 0);
            for (const auto& [at, bytes] : placed) {
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    // Turns a placed byte's file position into an index in the requested range.
                    // For a piece at 100 and a read from 102, the first two bytes give -2 and -1
                    // and are skipped, so a read may cut through a piece at either side.
                    const std::int64_t where = at + static_cast<std::int64_t>(i) - offset;
                    if (where >= 0 && where < static_cast<std::int64_t>(out.size())) {
                        out[static_cast<std::size_t>(where)] = bytes[i];
                    }
                }
            }
            bytesRead += static_cast<std::int64_t>(out.size());
            return true;
        };
    }
};

// The shift is done in 64 bits, since shifting a 32-bit int by 32 is undefined.
constexpr std::int64_t fourGiB = std::int64_t{1} << 32;

TEST(AudioEnd, AWrappedSizeIsTheAudioLengthModuloFourGiB) {
    const std::int64_t audio = fourGiB + 4000;
    const Bytes chunks = listAndCue();
    // The 32-bit field can hold only (4 GiB + 4000) modulo 4 GiB, which is 4000. The chain placed
    // at the true end of the audio confirms that one lost 4 GiB has to be added back.
    SparseFile withChain{dataStart + audio + static_cast<std::int64_t>(chunks.size()), {{dataStart + audio, chunks}}};
    const AudioEnd atChain = resolveAudioEnd(4000, false, dataStart, withChain.length, 4, withChain.reader());
    EXPECT_EQ(atChain.length, audio);
    ASSERT_EQ(atChain.findings.size(), 1U);
    EXPECT_EQ(atChain.findings[0].code, FindingCode::WrappedSize);
    EXPECT_NE(atChain.findings[0].text.find(std::to_string(audio) + " bytes"), std::string::npos);
    EXPECT_LE(withChain.bytesRead, trailingChainWindow);

    // Without a chain the end of the file confirms the wrap. Here two multiples are missing: 4 GiB
    // + 8 would stop short of the end, 2 * 4 GiB + 8 meets it.
    SparseFile bare{dataStart + 2 * fourGiB + 8, {}};
    const AudioEnd toEnd = resolveAudioEnd(8, false, dataStart, bare.length, 4, bare.reader());
    EXPECT_EQ(toEnd.length, 2 * fourGiB + 8);
    ASSERT_EQ(toEnd.findings.size(), 1U);
    EXPECT_EQ(toEnd.findings[0].code, FindingCode::WrappedSize);

    // A size that no multiple of 4 GiB carries to the chain or the end is
    // taken as it stands.
    const AudioEnd literal = resolveAudioEnd(3000, false, dataStart, withChain.length, 4, withChain.reader());
    // Adding 4 GiB gives 4 GiB + 3000, which meets neither the chain at 4 GiB + 4000 nor the end
    // of the file 70 bytes after that.
    EXPECT_EQ(literal.length, 3000);
    EXPECT_TRUE(literal.findings.empty());
}

TEST(AudioEnd, ADs64SizeNeverWraps) {
    const std::int64_t audio = fourGiB + 4000;
    SparseFile file{dataStart + audio, {}};
    // A ds64 size has 64 bits and cannot have wrapped, so 4000 stands even though 4 GiB + 4000
    // would meet the end of the file exactly.
    EXPECT_EQ(resolveAudioEnd(4000, true, dataStart, file.length, 4, file.reader()).length, 4000);
    EXPECT_EQ(resolveAudioEnd(static_cast<std::uint64_t>(audio), true, dataStart, file.length, 4, file.reader()).length,
              audio);
    // Zero still counts as an unfinished recording in a ds64 chunk, so the audio runs to the end
    // of the file and the finding is DataSize, not WrappedSize.
    const AudioEnd unset = resolveAudioEnd(0, true, dataStart, file.length, 4, file.reader());
    EXPECT_EQ(unset.length, audio);
    ASSERT_EQ(unset.findings.size(), 1U);
    EXPECT_EQ(unset.findings[0].code, FindingCode::DataSize);
}

TEST(ChunkIdText, TrailingSpacesDropAndOddBytesShowInHex) {
    EXPECT_EQ(chunkIdText({'f', 'm', 't', ' '}), "fmt");
    EXPECT_EQ(chunkIdText({'P', 'A', 'D', ' '}), "PAD");
    EXPECT_EQ(chunkIdText({'L', 'I', 'S', 'T'}), "LIST");
    EXPECT_EQ(chunkIdText({'f', 'm', 't', '\0'}), "fmt\\x00");
    EXPECT_EQ(chunkIdText({'a', ' ', 'b', ' '}), "a\\x20b");
    // Dropping all four spaces would leave an empty text, so the first one stays and is shown in
    // hex. An inner space is shown in hex too, so the result has no blank in it.
    EXPECT_EQ(chunkIdText({' ', ' ', ' ', ' '}), "\\x20");
}

}  // namespace
}  // namespace tambrelo
