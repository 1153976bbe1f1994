/*
 * Checks which chunks of a WAV file are carried into the output, on which side of the audio they
 * land and how their frame positions follow a trim. Fixture holds one input file twice, as bytes
 * that the planning step reads through a callback and as a stream that the writing step copies
 * from, so both must agree. A test plans with a MetadataEdit and must write with the same edit,
 * because the plan's sizes and dropped records belong to it. The output is then split into chunks
 * by helpers of this test and compared byte for byte or by chunk order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/WavBytes.h"
#include "wav/KeptChunks.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::le32At;
using test::TempStream;
using test::WavBytes;

// Lowest byte first, as RIFF stores numbers: 1000 becomes E8 03 00 00.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
    Bytes bytes;
    for (const std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A count followed by 24 bytes for each point. The frame is stored twice, as the second and the
// last field, so a trim has to move both for the comparison to hold.
Bytes cueBody(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points) {
    Bytes body = u32s({static_cast<std::uint32_t>(points.size())});
    for (const auto& [id, frame] : points) body = body + u32s({id, frame}) + text("data") + u32s({0, 0, frame});
    return body;
}

// 602 fixed bytes and then the coding history as text. The time reference is a 64-bit count with
// its low half at 338, the version is at 346, and the five 16-bit loudness values take up 412 to
// 421.
Bytes bextBody(std::uint32_t timeReference) {
    Bytes body(602, 0);
    const Bytes reference = u32s({timeReference, 0});
    std::copy(reference.begin(), reference.end(), body.begin() + 338);
    body[346] = 2;
    for (std::size_t i = 412; i < 422; ++i) body[i] = 0x11;
    return body + text("A=PCM,F=44100\r\n");
}

// Nine header words and one loop of six words. The eighth header word is the number of loops,
// which must drop to 0 when the loop goes.
Bytes smplBody(std::uint32_t start, std::uint32_t end) {
    return u32s({0, 0, 22675, 60, 0, 0, 0, 1, 0}) + u32s({1, 0, start, end, 0, 0});
}

// The chunks of a file from offset 12 on, by a walk of this test's own.
std::vector<ChunkEntry> walk(const Bytes& file) {
    std::vector<ChunkEntry> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        ChunkEntry entry;
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), 4, entry.id.begin());
        entry.offset = static_cast<std::int64_t>(at);
        entry.size = le32At(file, at + 4);
        chunks.push_back(entry);
        // A body of odd length is followed by a pad byte that its size does not include: a size of
        // 3 moves on by 12 bytes.
        at += 8 + entry.size + (entry.size & 1U);
    }
    return chunks;
}

// The output's chunks by id (the first of each), bodies as written.
std::vector<std::pair<std::string, Bytes>> chunksOf(const Bytes& bytes) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::uint32_t size = le32At(bytes, at + 4);
        const auto body = bytes.begin() + static_cast<std::ptrdiff_t>(at + 8);
        // A body cut short by the end of the bytes (a header alone) is what there is.
        const auto end = body + std::min<std::ptrdiff_t>(size, bytes.end() - body);
        chunks.emplace_back(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), body - 4), Bytes(body, end));
        at += 8 + size + (size & 1U);
    }
    return chunks;
}

struct Fixture {
    Bytes file;
    std::vector<ChunkEntry> chunks;
    // Where the header of the data chunk starts; the audio itself begins 8 bytes later.
    std::int64_t dataOffset = 0;
    TempStream input;
    Fixture() {
        const Bytes adtl = text("adtl") + WavBytes()
                                              .chunkWith("labl", u32s({1}) + text("one\0"))
                                              .chunkWith("labl", u32s({2}) + text("two\0"))
                                              .chunkWith("note", u32s({3}) + text("three"))
                                              .bytes();
        // The chunks stand on both sides of the data chunk, so the two lists of a plan both have
        // content. The 4000 bytes of audio are 1000 frames, and the cue points at 50, 400 and 900
        // and the loop 150..700 are chosen within that range.
        file = WavBytes()
                   .riff()
                   .chunkWith("bext", bextBody(1000))
                   .fmt()
                   .chunk("JUNK", 28)
                   .chunkWith("LIST", text("INFO") + WavBytes().chunkWith("INAM", text("take\0")).bytes())
                   .chunkWith("cue ", cueBody({{1, 50}, {2, 400}, {3, 900}}))
                   .chunkWith("LIST", adtl)
                   .data(Bytes(4000, 0))
                   .chunkWith("smpl", smplBody(150, 700))
                   .chunkWith("PEAK", u32s({1, 0, 0, 10, 0, 20}))
                   .chunkWith("iXML", text("<BWFXML/>"))
                   .bytes();
        chunks = walk(file);
        for (const ChunkEntry& chunk : chunks) {
            const std::string id(chunk.id.begin(), chunk.id.end());
            if (id == "data") dataOffset = chunk.offset;
        }
        std::fwrite(file.data(), 1, file.size(), input.get());
    }
    WavLayout layout() const {
        WavLayout walked;
        walked.chunks = chunks;
        walked.audioStart = dataOffset + 8;
        return walked;
    }
    // The callback holds a pointer to this fixture and must not outlive it. A range that passes
    // the end of the file is refused as a whole, with nothing copied.
    RangeReader reader() {
        return [this](std::int64_t offset, std::span<std::uint8_t> out) {
            if (offset + static_cast<std::int64_t>(out.size()) > static_cast<std::int64_t>(file.size())) return false;
            std::copy_n(file.begin() + offset, out.size(), out.begin());
            return true;
        };
    }
    // The chunks written before and after the audio, as bytes.
    std::pair<Bytes, Bytes> write(const MetadataEdit& edit, KeptChunkPlan& plan) {
        // The plan goes back through the parameter, so that a test can compare its promised sizes
        // and its dropped records with the bytes really written.
        plan = planKeptChunks(layout(), static_cast<std::int64_t>(file.size()), edit, reader());
        std::pair<Bytes, Bytes> out;
        for (int side = 0; side < 2; ++side) {
            TempStream output;
            IoFault inputFault;
            const auto& list = side == 0 ? plan.before : plan.after;
            EXPECT_FALSE(writeKeptChunks(list, plan, edit, input.get(), output.get(), inputFault));
            EXPECT_FALSE(inputFault);
            const std::string written = output.text();
            (side == 0 ? out.first : out.second) = Bytes(written.begin(), written.end());
        }
        return out;
    }
};

// Gives the first chunk of that id. An absent chunk and one with an empty body look the same here.
Bytes bodyOf(const std::vector<std::pair<std::string, Bytes>>& chunks, const std::string& id) {
    for (const auto& chunk : chunks) {
        if (chunk.first == id) return chunk.second;
    }
    return {};
}

std::vector<std::string> idsOf(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    std::vector<std::string> ids;
    for (const auto& chunk : chunks) ids.push_back(chunk.first);
    return ids;
}

TEST(KeptChunks, APlainCopyCarriesEveryChunkUnchangedInItsPlace) {
    Fixture fixture;
    KeptChunkPlan plan;
    const auto [before, after] = fixture.write(MetadataEdit{0, 1000, false, true}, plan);
    EXPECT_EQ(plan.beforeBytes(), before.size());
    EXPECT_EQ(plan.afterBytes(), after.size());
    const auto beforeChunks = chunksOf(before);
    EXPECT_EQ(idsOf(beforeChunks), (std::vector<std::string>{"bext", "LIST", "cue ", "LIST"}));
    EXPECT_EQ(idsOf(chunksOf(after)), (std::vector<std::string>{"smpl", "PEAK", "iXML"}));
    // Unchanged: each is the input's bytes from its id to its pad byte.
    std::size_t at = 0;
    for (const ChunkEntry& chunk : fixture.chunks) {
        const std::string id(chunk.id.begin(), chunk.id.end());
        // The fmt and JUNK chunks are not carried, so they take up no space in the output and must
        // not advance the position. Chunks behind the audio are covered only by the comparison of
        // ids above.
        if (id == "fmt " || id == "JUNK" || chunk.offset >= fixture.dataOffset) continue;
        const std::size_t whole = 8 + chunk.size + (chunk.size & 1U);
        const auto from = fixture.file.begin() + chunk.offset;
        EXPECT_EQ(Bytes(before.begin() + static_cast<std::ptrdiff_t>(at),
                        before.begin() + static_cast<std::ptrdiff_t>(at + whole)),
                  Bytes(from, from + static_cast<std::ptrdiff_t>(whole)))
            << id;
        at += whole;
    }
}

TEST(KeptChunks, ATrimMovesPointsAndDropsThoseCutWithTheirLabels) {
    Fixture fixture;
    KeptChunkPlan plan;
    // Frames 100..700 of the input are kept: point 1 (50) and 3 (900) go.
    const auto [before, after] = fixture.write(MetadataEdit{100, 600, true, false}, plan);
    EXPECT_EQ(plan.droppedCues, (std::set<std::uint32_t>{1, 3}));
    EXPECT_EQ(plan.beforeBytes(), before.size());
    const auto chunks = chunksOf(before);
    // Fatal, because the lines below index the chunks by position.
    ASSERT_EQ(chunks.size(), 4U);
    const Bytes& bext = chunks[0].second;
    // The trim removes 100 frames from the start, so the time reference moves from 1000 to 1100.
    EXPECT_EQ(le32At(bext, 338), 1100U);
    // The edit includes a gain, after which the old loudness no longer applies; 0x1111 is replaced
    // by 0x7FFF.
    EXPECT_EQ(bext[412], 0xFF);
    EXPECT_EQ(bext[413], 0x7F);
    EXPECT_EQ(Bytes(bext.begin() + 602, bext.end()), text("A=PCM,F=44100\r\n"));
    // Point 2 moves from 400 to 300 and the count falls to 1. The label of point 1 and the note of
    // point 3 leave the list along with their points.
    EXPECT_EQ(chunks[2].second, cueBody({{2, 300}}));
    EXPECT_EQ(chunks[3].second, text("adtl") + WavBytes().chunkWith("labl", u32s({2}) + text("two\0")).bytes());

    const auto afterChunks = chunksOf(after);
    // PEAK no longer holds after a gain; the loop 150..700 moves to 50..600.
    EXPECT_EQ(idsOf(afterChunks), (std::vector<std::string>{"smpl", "iXML"}));
    // A loop end equal to the number of kept frames, 600, still counts as inside.
    EXPECT_EQ(afterChunks[0].second, smplBody(50, 600));
    EXPECT_EQ(plan.droppedLoops, 0U);
}

TEST(KeptChunks, ALoopReachingACutIsDropped) {
    Fixture fixture;
    KeptChunkPlan plan;
    // Frames 200..500 are kept, so the loop 150..700 sticks out at both ends.
    const auto [before, after] = fixture.write(MetadataEdit{200, 300, false, false}, plan);
    EXPECT_EQ(plan.droppedLoops, 1U);
    const auto afterChunks = chunksOf(after);
    ASSERT_FALSE(afterChunks.empty());
    // The chunk itself stays, with its loop count set to 0 and the loop record gone.
    EXPECT_EQ(afterChunks[0].second, u32s({0, 0, 22675, 60, 0, 0, 0, 0, 0}));
}

// A header rewritten with fewer kept records keeps the length of the first
// write: the room left over is a JUNK chunk, and the data chunk's header
// still ends where the audio begins.
TEST(KeptChunks, RoomLeftByDroppedRecordsBecomesJunk) {
    Fixture fixture;
    const auto length = static_cast<std::int64_t>(fixture.file.size());
    const KeptChunkPlan whole = planKeptChunks(fixture.layout(), length, MetadataEdit{0, 1000, false, true}, fixture.reader());
    const MetadataEdit cut{100, 600, false, false};
    const KeptChunkPlan fewer = planKeptChunks(fixture.layout(), length, cut, fixture.reader());
    // The space left over must hold at least the 8-byte header of a JUNK chunk; with strictly more
    // than that, its body is not empty either.
    ASSERT_LT(fewer.beforeBytes() + 8, whole.beforeBytes());
    // 600 kept frames of 4 bytes make 2400. The header ends with the id and size of the data
    // chunk, and the kept chunks have to be put in before those last 8 bytes.
    const Bytes header = WavBytes().riff().fmt().raw("data").u32(2400).bytes();
    TempStream output;
    IoFault inputFault;
    EXPECT_FALSE(writeHeaderWithChunks(output.get(), header, fewer, whole.beforeBytes(), cut, fixture.input.get(),
                                       inputFault));
    EXPECT_FALSE(inputFault);
    const std::string text = output.text();
    const Bytes written(text.begin(), text.end());
    ASSERT_EQ(written.size(), header.size() + whole.beforeBytes());
    const auto chunks = chunksOf(Bytes(written.begin() + 12, written.end()));
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "LIST", "cue ", "LIST", "JUNK", "data"}));
    // The padding is the difference between the two plans, less the 8 bytes of its own header, and
    // is filled with zeros.
    EXPECT_EQ(bodyOf(chunks, "JUNK"), Bytes(whole.beforeBytes() - fewer.beforeBytes() - 8, 0));
}

TEST(KeptChunks, AChunkRunningPastTheEndIsNotCarried) {
    Fixture fixture;
    // Only the chunk list gets this entry, not the file. It starts exactly where the file ends,
    // and with a size close to 4 GiB an end computed in 32 bits could wrap round and seem to fit.
    fixture.chunks.push_back({{'i', 'd', '3', ' '}, static_cast<std::int64_t>(fixture.file.size()), 0xFFFFFFF0U});
    const KeptChunkPlan plan =
        planKeptChunks(fixture.layout(), static_cast<std::int64_t>(fixture.file.size()), {}, fixture.reader());
    for (const KeptChunk& chunk : plan.after) EXPECT_NE(std::string(chunk.source.id.begin(), chunk.source.id.end()), "id3 ");
}

}  // namespace
}  // namespace tambrelo
