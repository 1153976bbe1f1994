// -km: the input's chunks carried into the output, updated for a trim and a
// gain, read back by a chunk walk of this test's own and by libsndfile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/ScratchRun.h"
#include "support/WavBytes.h"

namespace tambrelo::test {
namespace {

// Packs the values one after another in the byte order le32At reads back, so the chunk bodies
// below can be written field by field.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
    WavBytes bytes;
    for (const std::uint32_t value : values) bytes.u32(value);
    return bytes.bytes();
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Counted in sample frames. Being non-zero, it shows whether a trim adds the cut to the old value
// or merely writes the cut in its place.
constexpr std::uint32_t timeReference = 48000;

// A bext body is 602 fixed bytes followed by free-length coding history, here 29 bytes. The 631 in
// total is odd, so the chunk also exercises the pad byte. The 64-bit time reference sits at 338 as
// low word, then high word.
Bytes bextBody() {
    Bytes body(602, 0);
    const Bytes reference = u32s({timeReference, 0});
    std::copy(reference.begin(), reference.end(), body.begin() + 338);
    body[346] = 2;  // version 2: loudness fields from 412
    // Five 16-bit loudness fields, low byte first: 0x10, 0xF8 is 0xF810, or -2032 as a signed
    // number, which means -20.32 in hundredths.
    for (std::size_t i = 412; i < 422; i += 2) body[i] = 0x10, body[i + 1] = 0xF8;
    return join({body, text("A=PCM,F=44100,W=16,M=stereo\r\n")});
}

// A count, then 24 bytes per point. The frame stands in each record twice, as the play position
// and as the offset into the data chunk, so a trim has to move both to match this body.
Bytes cueBody(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points) {
    Bytes body = u32s({static_cast<std::uint32_t>(points.size())});
    for (const auto& [id, frame] : points) body = join({body, u32s({id, frame}), text("data"), u32s({0, 0, frame})});
    return body;
}

// Each label starts with the id of the cue point it belongs to, which is its only link to the cue
// chunk. Dropping a point therefore means dropping the label with the same id.
Bytes adtlBody(const std::vector<std::uint32_t>& ids) {
    WavBytes list;
    list.raw("adtl");
    for (const std::uint32_t id : ids) list.chunkWith("labl", join({u32s({id}), text("mark" + std::to_string(id) + '\0')}));
    return list.bytes();
}

// Nine header words, the eighth being the loop count of 1, then one 24-byte loop whose third and
// fourth words are its start and end frames.
Bytes smplBody(std::uint32_t start, std::uint32_t end) {
    return join({u32s({0, 0, 22676, 60, 0, 0, 0, 1, 0}), u32s({7, 0, start, end, 0, 0})});
}

// Version, timestamp, then a value and frame position per channel; 0x3F000000 is 0.5 as a 32-bit
// float. These describe the samples themselves, so the tests expect the chunk only when the audio
// is unchanged.
const Bytes peakBody = u32s({1, 1700000000, 0x3F000000, 400, 0x3F000000, 401});

// The chunks of a file from offset 12 on, as id and body.
std::vector<std::pair<std::string, Bytes>> chunksOf(const Bytes& file) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le32At(file, at + 4);
        const auto body = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
        // A size field may claim more than the file holds, so the body is cut at the end of the
        // file to keep the iterators in range.
        const auto end = body + std::min<std::ptrdiff_t>(size, file.end() - body);
        chunks.emplace_back(std::string(file.begin() + static_cast<std::ptrdiff_t>(at), body - 4), Bytes(body, end));
        // Chunks start at even offsets, and the pad byte is not counted in the size: the 631-byte
        // bext body advances the walk by 8 + 631 + 1 = 640.
        at += 8 + size + (size & 1U);
    }
    return chunks;
}

// Keeps file order and repeated ids, so comparing the result checks where each LIST stands as well
// as that it is there.
std::vector<std::string> idsOf(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    std::vector<std::string> ids;
    for (const auto& chunk : chunks) ids.push_back(chunk.first);
    return ids;
}

// nth counts from 0 among chunks with this id only, since the decrement is reached only on a
// match. For "LIST" with nth 1, the first match lowers it to 0 and the second is returned. A
// missing chunk gives empty bytes, just like a chunk with an empty body.
Bytes bodyOf(const std::vector<std::pair<std::string, Bytes>>& chunks, const std::string& id, int nth = 0) {
    for (const auto& chunk : chunks) {
        if (chunk.first == id && nth-- == 0) return chunk.second;
    }
    return {};
}

// Members are initialised in declaration order, and file is built from audio and info, so it must
// stay last. Cue points 1 and 3 lie in the quiet ends and point 2 in the tone, as does the loop
// from 300 to 700. Chunks stand on both sides of the data, and fmt is deliberately not first.
struct Fixture {
    std::vector<Frame> frames = toneFrames(1000, 12000, 5);  // quiet first and last 125 frames
    Bytes audio = frameBytes(frames);
    Bytes info = join({text("INFO"), WavBytes().chunkWith("INAM", text("take\0")).bytes()});
    Bytes file = WavBytes()
                     .riff()
                     .chunkWith("bext", bextBody())
                     .chunk("JUNK", 28)
                     .fmt()
                     .chunkWith("LIST", info)
                     .chunkWith("cue ", cueBody({{1, 10}, {2, 500}, {3, 990}}))
                     .chunkWith("LIST", adtlBody({1, 2, 3}))
                     .chunkWith("iXML", text("<BWFXML><NOTE>x</NOTE></BWFXML>"))
                     .data(audio)
                     .chunkWith("PEAK", peakBody)
                     .chunkWith("smpl", smplBody(300, 700))
                     .chunkWith("LIST", info)
                     .bytes();
};

// The output's audio: the data chunk's body.
Bytes audioOf(const Bytes& file) { return bodyOf(chunksOf(file), "data"); }

TEST(KeepMetadata, APlainCopyCarriesEveryChunkAsItIs) {
    Fixture fixture;
    const ScratchRun files(fixture.file);
    const ToolRun run = files.run({"-df", "-km"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Bytes out = files.output();
    const auto chunks = chunksOf(out);
    // The fmt chunk moves to the front and JUNK is left out; the others keep their order,
    // including those behind the audio.
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "LIST", "cue ", "LIST", "iXML", "data", "PEAK",
                                                       "smpl", "LIST"}));
    const auto in = chunksOf(fixture.file);
    for (const char* id : {"bext", "cue ", "iXML", "PEAK", "smpl"}) EXPECT_EQ(bodyOf(chunks, id), bodyOf(in, id)) << id;
    // LIST occurs three times, so the loop above leaves it out; number 1 is the label list.
    EXPECT_EQ(bodyOf(chunks, "LIST", 1), bodyOf(in, "LIST", 1));
    EXPECT_EQ(audioOf(out), fixture.audio);
    EXPECT_EQ(le32At(out, 4), out.size() - 8);
    // Skipping returns from the test here, but failures recorded by the checks above still count.
    if (!sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    const ReadBack back = readBack(files.out);
    ASSERT_TRUE(back.accepted) << back.why;
    EXPECT_EQ(back.audio, fixture.audio);
}

TEST(KeepMetadata, ATrimMovesTheTimeReferenceCuePointsAndLoops) {
    Fixture fixture;
    const ScratchRun files(fixture.file);
    const ToolRun run = files.run({"-ctl", "100", "-km"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("Warning! 2 cue points inside the cut audio were dropped with their labels and "
                                  "notes!"),
              std::string::npos)
        << run.stderrText;
    const Bytes out = files.output();
    const Bytes audio = audioOf(out);
    // Where the kept audio began in the input: found by its bytes.
    const auto found = std::search(fixture.audio.begin(), fixture.audio.end(), audio.begin(), audio.end());
    ASSERT_NE(found, fixture.audio.end());
    // A frame is 4 bytes, two 16-bit channels. The expected values below follow from this measured
    // cut, not from an assumed trim point: a cut of 125 would move cue point 2 from 500 to 375 and
    // the loop to 175 and 575.
    const auto cut = static_cast<std::uint32_t>((found - fixture.audio.begin()) / 4);
    const auto kept = static_cast<std::uint32_t>(audio.size() / 4);
    // These two bounds make sure that points 1 and 3 really fell outside the kept audio; otherwise
    // the expected warning and cue list would not apply. An empty output also stops here, as the
    // search then matches at frame 0.
    ASSERT_GT(cut, 10U);
    ASSERT_LT(cut + kept, 990U);

    const auto chunks = chunksOf(out);
    // PEAK is gone, while the smpl chunk stays with its loop moved.
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "LIST", "cue ", "LIST", "iXML", "data", "smpl",
                                                       "LIST"}));
    const Bytes bext = bodyOf(chunks, "bext");
    EXPECT_EQ(le32At(bext, 338), timeReference + cut);
    // Reads the first two loudness fields at once, each 0xF810.
    EXPECT_EQ(le32At(bext, 412), 0xF810F810U);  // no gain: loudness kept
    EXPECT_EQ(bodyOf(chunks, "cue "), cueBody({{2, 500 - cut}}));
    EXPECT_EQ(bodyOf(chunks, "LIST", 1), adtlBody({2}));
    EXPECT_EQ(bodyOf(chunks, "smpl"), smplBody(300 - cut, 700 - cut));
    EXPECT_EQ(le32At(out, 4), out.size() - 8);
    if (!sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    const ReadBack back = readBack(files.out);
    ASSERT_TRUE(back.accepted) << back.why;
    EXPECT_EQ(back.audio, audio);
    // libsndfile's own reading of the moved cue point and time reference.
    const MetadataReadBack meta = readBackMetadata(files.out);
    ASSERT_TRUE(meta.opened) << meta.why;
    EXPECT_EQ(meta.cues, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 500 - cut}}));
    ASSERT_TRUE(meta.bext);
    EXPECT_EQ(meta.timeReference, timeReference + cut);
}

// The option counts tenths of a decibel, so 30 is a gain of 3 dB. Nothing is cut, so positions
// must stay put while figures that depend on level must not survive.
TEST(KeepMetadata, AGainMakesTheLoudnessUnknownAndDropsPeak) {
    Fixture fixture;
    const ScratchRun files(fixture.file);
    const ToolRun run = files.run({"-ndb", "30", "-km"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const Bytes out = files.output();
    const auto chunks = chunksOf(out);
    EXPECT_EQ(idsOf(chunks), (std::vector<std::string>{"fmt ", "bext", "LIST", "cue ", "LIST", "iXML", "data", "smpl",
                                                       "LIST"}));
    const Bytes bext = bodyOf(chunks, "bext");
    EXPECT_EQ(le32At(bext, 338), timeReference);
    // 0x7FFF is the value that marks a bext loudness field as not known. le32At reads two fields
    // at a time, so the mask keeps the one at this offset.
    for (std::size_t at = 412; at < 422; at += 2) EXPECT_EQ(le32At(bext, at) & 0xFFFFU, 0x7FFFU) << at;
    EXPECT_EQ(bodyOf(chunks, "cue "), cueBody({{1, 10}, {2, 500}, {3, 990}}));
    // Only the size can be compared, since the gain changes the samples.
    EXPECT_EQ(audioOf(out).size(), fixture.audio.size());
    if (!sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    const MetadataReadBack meta = readBackMetadata(files.out);
    ASSERT_TRUE(meta.bext) << meta.why;
    EXPECT_EQ(meta.timeReference, timeReference);
    EXPECT_EQ(meta.loudnessValue, 0x7FFF);
}

// The check lists every chunk of the fixture, as this test's walk finds
// them, and finds nothing to report.
TEST(KeepMetadata, TheCheckListsEveryChunkOfTheInput) {
    Fixture fixture;
    const ScratchRun files(fixture.file);
    std::string expected = "file " + files.in + "\n";
    std::size_t audioAt = 0;
    // Walks the file directly because the report needs each chunk's offset, which chunksOf does
    // not return. The offset is that of the chunk's header, so the first line is for bext at 12.
    for (std::size_t at = 12; at + 8 <= fixture.file.size();) {
        std::string id(fixture.file.begin() + static_cast<std::ptrdiff_t>(at),
                       fixture.file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        while (!id.empty() && id.back() == ' ') id.pop_back();
        const std::uint32_t size = le32At(fixture.file, at + 4);
        expected += "chunk " + id + " " + std::to_string(at) + " " + std::to_string(size) + "\n";
        // The audio line gives the offset of the first sample, 8 bytes past the chunk's header.
        if (id == "data") audioAt = at + 8;
        at += 8 + size + (size & 1U);
    }
    // 1000 frames of 4 bytes make the 4000 bytes of audio.
    expected += "format pcm 16 2 44100\naudio " + std::to_string(audioAt) + " 4000 1000\n";
    const ToolRun run = runTool({"-chk", files.in});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.stdoutText, expected);
}

// The counterpart of the plain copy above: without -km even the chunks ahead of the audio are
// gone.
TEST(KeepMetadata, WithoutItTheOutputIsTheHeaderAndTheAudio) {
    Fixture fixture;
    const ScratchRun files(fixture.file);
    const ToolRun run = files.run({"-df"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(files.output(), canonicalWav(fixture.audio));
}

TEST(KeepMetadata, AChunkRunningPastTheEndIsNotCarried) {
    Fixture fixture;
    // The added chunk claims nearly 4 GiB but has 10 bytes behind it. It begins exactly where the
    // fixture ends, which gives the offset expected in the warning.
    const Bytes file = join({fixture.file, text("id3 "), u32s({0xFFFFFFF0U}), Bytes(10, 0)});
    const ScratchRun files(file);
    const ToolRun run = files.run({"-df", "-km"});
    ASSERT_EQ(run.exitCode, 0);
    const std::size_t id3At = fixture.file.size();
    EXPECT_NE(run.stderrText.find("Warning! Chunk id3 at " + std::to_string(id3At) +
                                  " runs past the end of the file!\n"),
              std::string::npos)
        << run.stderrText;
    const Bytes out = files.output();
    const auto ids = idsOf(chunksOf(out));
    // The warning prints the id without its trailing space, but the walk returns all four
    // characters.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "id3 "), 0);
    EXPECT_EQ(le32At(out, 4), out.size() - 8);
}

}  // namespace
}  // namespace tambrelo::test
