/*
 * Checks the reading and writing of WAV headers whose sizes need 64 bits. Small helpers build ds64
 * bodies and read little-endian fields at fixed offsets, so the expected layout is spelled out in
 * the tests independently of the code under test. The first group parses a ds64 body and compares
 * its sizes with a file. The second turns a plain header into one with 36 more bytes, holding
 * either a ds64 chunk or a JUNK chunk of the same length. Where libsndfile is built in, both forms
 * are also read back by it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/ReadBack.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"
#include "wav/Rf64.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::le32At;
using test::WavBytes;

std::uint64_t le64At(const Bytes& bytes, std::size_t offset) {
    // The low half comes first in the file. The high half is widened before the shift, because
    // shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(le32At(bytes, offset)) | (static_cast<std::uint64_t>(le32At(bytes, offset + 4)) << 32);
}

Bytes u64Bytes(std::uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

// Three 64-bit sizes and a 32-bit table length, in that order, make 28 bytes, the least a ds64
// body may have. No table entries follow, even when the length says there are some.
Bytes ds64Body(std::uint64_t riff, std::uint64_t data, std::uint64_t samples, std::uint32_t table = 0) {
    Bytes body = u64Bytes(riff);
    for (const std::uint64_t value : {data, samples}) {
        const Bytes more = u64Bytes(value);
        body.insert(body.end(), more.begin(), more.end());
    }
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(table >> (8 * i)));
    return body;
}

std::string tagAt(const Bytes& bytes, std::size_t offset) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
}

// The header of a canonical file: everything up to the data chunk's size.
Bytes plainHeader(const Bytes& file) { return Bytes(file.begin(), file.begin() + 44); }

TEST(Ds64, ItsSizesAreRead) {
    // Each size is above 32 bits and each differs from the others, so a lost high half or two
    // swapped fields would show.
    const auto sizes = parseDs64(ds64Body(0x123456789AULL, 0x1000000004ULL, 0x400000001ULL, 2));
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(sizes->riffSize, 0x123456789AULL);
    EXPECT_EQ(sizes->dataSize, 0x1000000004ULL);
    EXPECT_EQ(sizes->sampleCount, 0x400000001ULL);
    EXPECT_EQ(sizes->tableLength, 2U);
    // One byte short of the 28 that the fixed fields take.
    EXPECT_FALSE(parseDs64(Bytes(27, 0)).has_value());
}

TEST(Ds64, TheFormTagsOfSixtyFourBitFiles) {
    const std::uint8_t rf64[4] = {'R', 'F', '6', '4'};
    const std::uint8_t bw64[4] = {'B', 'W', '6', '4'};
    const std::uint8_t riff[4] = {'R', 'I', 'F', 'F'};
    EXPECT_TRUE(isRf64Tag(rf64));
    EXPECT_TRUE(isRf64Tag(bw64));
    EXPECT_FALSE(isRf64Tag(riff));
}

TEST(Ds64, SizesThatDisagreeWithTheFileAreFindings) {
    const std::int64_t dataStart = 80;
    const std::int64_t length = dataStart + 4000;
    struct Case {
        std::string name;
        Ds64 sizes;
        std::size_t findings;
    };
    // The file is 4080 bytes, so the right RIFF size is 4072, with 4000 bytes of audio in 1000
    // frames of 4. In "DataPastTheEnd" the count is 1001 to match 4004 / 4, which leaves one
    // finding, not two. A sample count of 0 means none was given and is no finding, so "TwoWrong"
    // uses 7.
    const std::vector<Case> cases = {
        {"AllAgree", {static_cast<std::uint64_t>(length - 8), 4000, 1000, 0}, 0},
        {"NoSampleCount", {static_cast<std::uint64_t>(length - 8), 4000, 0, 0}, 0},
        {"RiffSizeWrong", {static_cast<std::uint64_t>(length), 4000, 1000, 0}, 1},
        {"DataPastTheEnd", {static_cast<std::uint64_t>(length - 8), 4004, 1001, 0}, 1},
        {"SampleCountWrong", {static_cast<std::uint64_t>(length - 8), 4000, 999, 0}, 1},
        {"TwoWrong", {0, 4000, 7, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Finding> findings = checkDs64Sizes(c.sizes, length, dataStart, 4);
        EXPECT_EQ(findings.size(), c.findings);
        for (const Finding& finding : findings) EXPECT_EQ(finding.code, FindingCode::Rf64Size);
    }
}

TEST(Rf64Header, OnlyAudioThatARiffSizeCannotCountNeedsIt) {
    // A 44-byte header: the RIFF size is 36 + the audio (+ its pad byte).
    EXPECT_FALSE(needsRf64(44, 0xFFFFFFFFULL - 37));  // the largest even count that fits
    // 36 + 0xFFFFFFFF - 35 is 0x100000000, one more than the field can hold. The largest even
    // count before it gives 0xFFFFFFFE and fits.
    EXPECT_TRUE(needsRf64(44, 0xFFFFFFFFULL - 35));
    EXPECT_TRUE(needsRf64(44, 0xFFFFFFFFULL - 36));   // odd: its pad byte does not fit
    EXPECT_FALSE(needsRf64(44, 3ULL << 30));          // 3 GiB stays plain RIFF
    EXPECT_TRUE(needsRf64(44, 5ULL << 30));
}

TEST(Rf64Header, Ds64CarriesTheTrueSizes) {
    const Bytes plain = plainHeader(WavBytes().riff().fmt().data(Bytes(4, 0)).bytes());
    const std::uint64_t audio = 5ULL << 30;
    // The 44 bytes grow by a ds64 chunk of 8 + 28 bytes to 80. The 5 GiB of audio make both 32-bit
    // size fields useless, so they are expected to hold 0xFFFFFFFF and the ds64 chunk the real
    // figures.
    const Bytes header = withDs64Room(plain, audio, audio / 4, Ds64Room::Rf64);
    ASSERT_EQ(header.size(), 80U);
    EXPECT_EQ(tagAt(header, 0), "RF64");
    EXPECT_EQ(le32At(header, 4), 0xFFFFFFFFU);
    EXPECT_EQ(tagAt(header, 8), "WAVE");
    EXPECT_EQ(tagAt(header, 12), "ds64");
    EXPECT_EQ(le32At(header, 16), 28U);
    // The RIFF size counts the finished header of 80 bytes without its first 8, not the plain
    // header that was passed in.
    EXPECT_EQ(le64At(header, 20), 80 - 8 + audio);
    EXPECT_EQ(le64At(header, 28), audio);
    EXPECT_EQ(le64At(header, 36), audio / 4);
    EXPECT_EQ(le32At(header, 44), 0U);
    // The 24 bytes of the format chunk must move unchanged, from offset 12 to offset 48, behind
    // the new chunk.
    EXPECT_EQ(Bytes(header.begin() + 48, header.begin() + 72), Bytes(plain.begin() + 12, plain.begin() + 36));
    EXPECT_EQ(tagAt(header, 72), "data");
    EXPECT_EQ(le32At(header, 76), 0xFFFFFFFFU);
}

// Same 80 bytes as the RF64 form, with a zeroed JUNK body where the ds64 fields would be and true
// 32-bit sizes: 80 - 8 + 4000 = 4072 for the RIFF size.
TEST(Rf64Header, TheJunkFormKeepsTheLengthForLessAudio) {
    const Bytes plain = plainHeader(WavBytes().riff().fmt().data(Bytes(4, 0)).bytes());
    const Bytes header = withDs64Room(plain, 4000, 1000, Ds64Room::Junk);
    ASSERT_EQ(header.size(), 80U);
    EXPECT_EQ(tagAt(header, 0), "RIFF");
    EXPECT_EQ(le32At(header, 4), 80U - 8 + 4000);
    EXPECT_EQ(tagAt(header, 12), "JUNK");
    EXPECT_EQ(le32At(header, 16), 28U);
    EXPECT_EQ(Bytes(header.begin() + 20, header.begin() + 48), Bytes(28, 0));
    EXPECT_EQ(tagAt(header, 72), "data");
    EXPECT_EQ(le32At(header, 76), 4000U);
}

TEST(Rf64Header, FactGetsTheFramesOrThePlaceholder) {
    // An 18-byte float format chunk and a fact chunk, as float outputs carry.
    const Bytes file = WavBytes().riff().fmt(2, 48000, 32, 18, 3).chunk("fact", 4).data(Bytes(8, 0)).bytes();
    // Drops the 8 bytes of audio, so that the header ends with the data chunk's size, as
    // withDs64Room needs.
    const Bytes plain(file.begin(), file.end() - 8);
    // The 12 bytes of RIFF and WAVE, the inserted chunk, then the format chunk with its 8-byte
    // header and 18-byte body. The frame count sits 8 bytes further on, after the tag and size of
    // the fact chunk.
    const std::size_t factAt = 12 + ds64ChunkBytes + 8 + 18;
    const Bytes small = withDs64Room(plain, 8000, 1000, Ds64Room::Junk);
    ASSERT_EQ(small.size(), plain.size() + ds64ChunkBytes);
    EXPECT_EQ(tagAt(small, factAt), "fact");
    EXPECT_EQ(le32At(small, factAt + 8), 1000U);
    // 2 to the 33rd frames don't fit the 32-bit fact field, so it gets 0xFFFFFFFF and the ds64
    // chunk holds the count.
    const std::uint64_t frames = 1ULL << 33;
    const Bytes huge = withDs64Room(plain, frames * 8, frames, Ds64Room::Rf64);
    EXPECT_EQ(le32At(huge, factAt + 8), 0xFFFFFFFFU);
    EXPECT_EQ(le64At(huge, 36), frames);
}

TEST(Rf64Header, NotAPlainHeaderGivesNothing) {
    const Bytes canonical = plainHeader(WavBytes().riff().fmt().data(Bytes(4, 0)).bytes());
    Bytes rifx = canonical;
    // Only the form tag changes; the rest stays a well-formed header, so the refusal can come from
    // nothing else.
    std::memcpy(rifx.data(), "RIFX", 4);
    EXPECT_TRUE(withDs64Room(rifx, 4, 1, Ds64Room::Rf64).empty());
    const Bytes cut(canonical.begin(), canonical.end() - 8);  // no data chunk at its end
    EXPECT_TRUE(withDs64Room(cut, 4, 1, Ds64Room::Rf64).empty());
}

// libsndfile, reading independently, accepts both forms with the right
// frame count.
TEST(Rf64Header, BothFormsReadBack) {
    if (!test::sndfileAvailable()) GTEST_SKIP() << "built without libsndfile";
    const Bytes audio = test::frameBytes(test::toneFrames(500, 12000));
    const Bytes plain = plainHeader(test::canonicalWav(audio));
    test::ScratchDir dir;
    for (const Ds64Room room : {Ds64Room::Rf64, Ds64Room::Junk}) {
        SCOPED_TRACE(room == Ds64Room::Rf64 ? "RF64" : "JUNK");
        // The count of 500 has to match the tone made above, because a reader may take the number
        // of frames from the ds64 chunk.
        Bytes file = withDs64Room(plain, audio.size(), 500, room);
        file.insert(file.end(), audio.begin(), audio.end());
        test::writeFile(dir.path("out.wav"), file);
        const test::ReadBack back = test::readBack(dir.path("out.wav"));
        ASSERT_TRUE(back.accepted) << back.why;
        EXPECT_EQ(back.rf64, room == Ds64Room::Rf64);
        EXPECT_EQ(back.audio, audio);
    }
}

}  // namespace
}  // namespace tambrelo

namespace tambrelo {
namespace {

TEST(Rf64Header, TheJunkFormTurnsRf64WhereItsRoomWouldWrapTheRiffSize) {
    const Bytes plain = plainHeader(WavBytes().riff().fmt().data(Bytes(4, 0)).bytes());
    // A plain 44-byte header still counts this audio; one 36 bytes longer does not.
    const std::uint64_t audio = 0xFFFFFFFFULL - 61;
    // Pins down the starting point: the audio alone does not call for RF64, only the added room
    // does.
    ASSERT_FALSE(needsRf64(plain.size(), audio));
    const Bytes header = withDs64Room(plain, audio, audio / 4, Ds64Room::Junk);
    ASSERT_EQ(header.size(), 80U);
    EXPECT_EQ(tagAt(header, 0), "RF64");
    EXPECT_EQ(tagAt(header, 12), "ds64");
    EXPECT_EQ(le64At(header, 20), 80 - 8 + audio);
    EXPECT_EQ(le64At(header, 28), audio);
    EXPECT_EQ(le32At(header, 76), 0xFFFFFFFFU);
}

}  // namespace
}  // namespace tambrelo
