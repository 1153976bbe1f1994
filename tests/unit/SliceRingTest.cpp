// The slice ring against a plain model of the pass it replaces: each part
// read whole, changed, finished, its region written, in part order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SliceRing.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

constexpr std::size_t inputLead = 44;   // bytes before the audio in the input file
constexpr std::size_t outputLead = 10;  // bytes before it in the output

// A change that depends on where each byte lies in the audio, so a slice
// worked at the wrong offset or twice shows.
std::uint8_t changed(std::uint8_t byte, std::uint64_t position) {
    return static_cast<std::uint8_t>(byte + 1 + (position * 31 >> 3));
}

std::size_t partLengthOf(const RingLayout& layout, std::uint32_t part) {
    return part + 1 == layout.partCount && layout.lastPartLength != 0 ? layout.lastPartLength : layout.partLength;
}

std::uint64_t audioLength(const RingLayout& layout) {
    std::uint64_t total = 0;
    for (std::uint32_t part = 0; part < layout.partCount; ++part) total += partLengthOf(layout, part);
    return total;
}

Bytes randomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

using RegionOf = std::function<PartEnd(std::uint32_t part, std::size_t length)>;

PartEnd wholePart(std::uint32_t, std::size_t length) { return {0, length, true}; }

// The test's user of the ring: changes every byte, and at each part's end
// checks that the whole part has been changed and lies at the buffer's start.
class ChangingWork final : public PartWork {
public:
    ChangingWork(const Bytes& audio, const RingLayout& layout, RegionOf region)
        : audio_(audio), layout_(layout), region_(std::move(region)) {}

    bool beginPart(std::uint32_t part) override {
        begun.push_back(part);
        return part != stopAt;
    }

    void workSlice(std::uint32_t part, std::size_t offset, std::span<std::uint8_t> slice) override {
        slices.push_back({part, offset, slice.size()});
        const std::uint64_t start = static_cast<std::uint64_t>(part) * layout_.partLength + offset;
        for (std::size_t i = 0; i < slice.size(); ++i) slice[i] = changed(slice[i], start + i);
    }

    std::optional<PartEnd> regionAhead(std::uint32_t part) override {
        if (needsWhole(part)) return std::nullopt;
        return region_(part, partLengthOf(layout_, part));
    }

    PartEnd finishPart(std::uint32_t part, std::span<std::uint8_t> bytes) override {
        finished.push_back(part);
        finishedBytes.push_back(bytes.size());
        finishedAt.push_back(bytes.data());
        if (part == throwAt) throw std::runtime_error("finish failed");
        const std::uint64_t start = static_cast<std::uint64_t>(part) * layout_.partLength;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != changed(audio_[start + i], start + i)) {
                wrongParts.push_back(part);
                break;
            }
        }
        return region_(part, bytes.size());
    }

    std::span<std::uint8_t> placeFor(std::uint32_t part) override { return place ? place(part) : std::span<std::uint8_t>{}; }

    struct SliceSeen {
        std::uint32_t part;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<std::uint32_t> begun;
    std::vector<std::uint32_t> finished;
    std::vector<std::size_t> finishedBytes;  // what finishPart was shown of each
    std::vector<const std::uint8_t*> finishedAt;
    std::function<std::span<std::uint8_t>(std::uint32_t)> place;  // the places lent, if any
    std::vector<std::uint32_t> wrongParts;
    std::vector<SliceSeen> slices;
    std::uint32_t stopAt = UINT32_MAX;
    std::uint32_t throwAt = UINT32_MAX;
    // Parts are streamed, their region known ahead, unless this says they
    // must be whole first.
    std::function<bool(std::uint32_t)> needsWhole = [](std::uint32_t) { return false; };

private:
    const Bytes& audio_;
    RingLayout layout_;
    RegionOf region_;
};

// What the plain pass writes for parts [0, partsWritten).
Bytes expectedOutput(const Bytes& audio, const RingLayout& layout, std::uint32_t partsWritten, const RegionOf& region) {
    Bytes out;
    std::uint64_t start = 0;
    for (std::uint32_t part = 0; part < partsWritten; ++part) {
        const std::size_t length = partLengthOf(layout, part);
        const PartEnd end = region(part, length);
        for (std::size_t i = end.writeStart; i < end.writeEnd; ++i) out.push_back(changed(audio[start + i], start + i));
        start += length;
    }
    return out;
}

// An input file of inputLead bytes and then the audio (or its first
// inputLength bytes), and an output of outputLead bytes, or a device.
class Files {
public:
    Files(const Bytes& audio, std::size_t inputLength, const std::string& outputPath = "") {
        Bytes input(inputLead + inputLength, 0xEE);
        std::copy_n(audio.begin(), inputLength, input.begin() + static_cast<std::ptrdiff_t>(inputLead));
        test::writeFile(dir_.path("in"), input);
        input_ = open(dir_.path("in").c_str(), O_RDONLY | O_CLOEXEC);
        outputPath_ = outputPath.empty() ? dir_.path("out") : outputPath;
        if (outputPath.empty()) test::writeFile(outputPath_, Bytes(outputLead, 0xAB));
        output_ = open(outputPath_.c_str(), O_WRONLY | O_CLOEXEC);
        lseek(output_, static_cast<off_t>(outputLead), SEEK_SET);
    }
    ~Files() {
        close(input_);
        close(output_);
    }
    RingFiles ring(bool writes = true) const {
        return {input_, static_cast<std::int64_t>(inputLead), writes ? output_ : -1};
    }
    Bytes written() const {
        const Bytes all = test::readFile(outputPath_);
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(outputLead), all.end());
    }

private:
    test::ScratchDir dir_;
    std::string outputPath_;
    int input_ = -1;
    int output_ = -1;
};

const RingLayout layouts[] = {
    {3, 300000, 123456, 4},  // short last part
    {1, 1000, 0, 4},         // a part too short to split
    {5, 200001, 0, 4},       // parts of a length that is no whole number of frames
    {4, 262144, 100, 18},    // 18-byte frames: slices are no power of two
    {6, 131072, 0, 4},       // two slices a part
};

class SliceRingThreads : public ::testing::TestWithParam<unsigned> {};

TEST_P(SliceRingThreads, WritesWhatThePlainPassWrites) {
    // The first part loses its start, the second keeps nothing, the last
    // loses its end: regions decided only once a part is whole.
    // With room beyond a part the ring may move the parts in the buffer.
    for (const std::size_t room : {std::size_t{0}, ringShiftRoom}) {
        for (const RingLayout& layout : layouts) {
            const RegionOf region = [&layout](std::uint32_t part, std::size_t length) -> PartEnd {
                if (part == 0) return {8, length, true};
                if (part == 1) return {length / 2, length / 2, true};
                if (part + 1 == layout.partCount) return {0, length - std::min<std::size_t>(length, 12), true};
                return {0, length, true};
            };
            SCOPED_TRACE(testing::Message() << layout.partCount << " parts of " << layout.partLength << ", room "
                                            << room);
            const Bytes audio = randomBytes(audioLength(layout), 7);
            Files files(audio, audio.size());
            ChangingWork work(audio, layout, region);
            // The first two parts are worked whole; the others stream, the
            // cut end of the last one too.
            work.needsWhole = [](std::uint32_t part) { return part <= 1; };
            Bytes buffer(layout.partLength + room);
            const RingResult result = runSliceRing(files.ring(), buffer, layout, work, GetParam());

            const Bytes expected = expectedOutput(audio, layout, layout.partCount, region);
            EXPECT_EQ(files.written(), expected);
            std::uint64_t wholeFrames = 0;
            for (std::uint32_t part = 0; part < layout.partCount; ++part) {
                const PartEnd end = region(part, partLengthOf(layout, part));
                wholeFrames += (end.writeEnd - end.writeStart) / layout.frameBytes * layout.frameBytes;
            }
            EXPECT_EQ(result.bytesWritten, wholeFrames);
            EXPECT_EQ(result.partsFinished, layout.partCount);
            EXPECT_FALSE(result.stopped || result.readFault || result.writeFault);
            EXPECT_TRUE(work.wrongParts.empty());
            std::vector<std::uint32_t> every(layout.partCount);
            std::iota(every.begin(), every.end(), 0U);
            EXPECT_EQ(work.begun, every);
            EXPECT_EQ(work.finished, every);
            // The slices tile each part in order, whole frames but for the last.
            std::size_t expectedOffset = 0;
            std::uint32_t expectedPart = 0;
            for (const auto& slice : work.slices) {
                if (expectedOffset == partLengthOf(layout, expectedPart)) {
                    ++expectedPart;
                    expectedOffset = 0;
                }
                ASSERT_EQ(slice.part, expectedPart);
                ASSERT_EQ(slice.offset, expectedOffset);
                if (slice.offset + slice.length < partLengthOf(layout, slice.part)) {
                    EXPECT_EQ(slice.length % layout.frameBytes, 0U);
                }
                expectedOffset += slice.length;
            }
            EXPECT_EQ(expectedPart + 1, layout.partCount);
            EXPECT_EQ(expectedOffset, partLengthOf(layout, expectedPart));
        }
    }
}

TEST_P(SliceRingThreads, StopsBeforeThePartWhoseBeginSaysNo) {
    const RingLayout layout{5, 300000, 0, 4};
    const Bytes audio = randomBytes(audioLength(layout), 8);
    Files files(audio, audio.size());
    ChangingWork work(audio, layout, wholePart);
    work.stopAt = 2;
    Bytes buffer(layout.partLength);
    const RingResult result = runSliceRing(files.ring(), buffer, layout, work, GetParam());

    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(work.begun, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(work.finished, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(files.written(), expectedOutput(audio, layout, 2, wholePart));
    EXPECT_EQ(result.bytesWritten, 600000U);
}

TEST_P(SliceRingThreads, WritesNothingOfAPartNotReadWhole) {
    // The input ends inside part 2 of 4: a part worked whole is never
    // written, a streamed one is cut off the output again.
    const RingLayout layout{4, 300000, 0, 4};
    const Bytes audio = randomBytes(audioLength(layout), 9);
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "worked whole" : "streamed");
        Files files(audio, 2 * 300000 + 150002);
        ChangingWork work(audio, layout, wholePart);
        work.needsWhole = [whole](std::uint32_t) { return whole; };
        Bytes buffer(layout.partLength);
        const RingResult result = runSliceRing(files.ring(), buffer, layout, work, GetParam());

        EXPECT_EQ(result.readFault.step, IoStep::EarlyEnd);
        EXPECT_FALSE(result.writeFault);
        EXPECT_EQ(work.begun, (std::vector<std::uint32_t>{0, 1, 2}));
        EXPECT_EQ(work.finished, (std::vector<std::uint32_t>{0, 1}));
        EXPECT_EQ(files.written(), expectedOutput(audio, layout, 2, wholePart));
        EXPECT_EQ(result.bytesWritten, 600000U);
    }
}

TEST_P(SliceRingThreads, KeepsTheReadErrorOfTheFirstPart) {
    const RingLayout layout{2, 300000, 0, 4};
    test::ScratchDir dir;
    // A folder opens for reading, and every read of it fails.
    const int folder = open(dir.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const Bytes audio = randomBytes(audioLength(layout), 10);
    ChangingWork work(audio, layout, wholePart);
    Bytes buffer(layout.partLength);
    const RingResult result = runSliceRing({folder, 0, -1}, buffer, layout, work, GetParam());
    close(folder);

    EXPECT_EQ(result.readFault.step, IoStep::Read);
    EXPECT_EQ(result.readFault.error, EISDIR);
    EXPECT_EQ(work.begun, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(work.finished.empty());
}

TEST_P(SliceRingThreads, AFullDeviceEndsThePassAtItsFirstWrite) {
    const RingLayout layout{3, 300000, 0, 4};
    const Bytes audio = randomBytes(audioLength(layout), 11);
    Files files(audio, audio.size(), "/dev/full");
    ChangingWork work(audio, layout, wholePart);
    Bytes buffer(layout.partLength);
    const RingResult result = runSliceRing(files.ring(), buffer, layout, work, GetParam());

    EXPECT_EQ(result.writeFault.step, IoStep::Write);
    EXPECT_EQ(result.writeFault.error, ENOSPC);
    EXPECT_EQ(result.bytesWritten, 0U);
    EXPECT_EQ(work.begun, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(work.finished, (std::vector<std::uint32_t>{0}));
}

TEST_P(SliceRingThreads, CountsOnlyWholeFramesOfAPartCutShort) {
    // A file size limit lets 6 bytes of part 1 through, then refuses.
    const RingLayout layout{3, 300000, 0, 4};
    const Bytes audio = randomBytes(audioLength(layout), 12);
    Files files(audio, audio.size());
    ChangingWork work(audio, layout, wholePart);
    Bytes buffer(layout.partLength);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = outputLead + 300000 + 6;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const RingResult result = runSliceRing(files.ring(), buffer, layout, work, GetParam());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result.writeFault.step, IoStep::Write);
    EXPECT_EQ(result.writeFault.error, EFBIG);
    EXPECT_EQ(result.bytesWritten, 300004U);
    EXPECT_EQ(files.written().size(), 300006U);
    EXPECT_EQ(work.begun, (std::vector<std::uint32_t>{0, 1}));
}

TEST_P(SliceRingThreads, AReadingPassFinishesEveryPartAndEndsWhereItIsTold) {
    const RingLayout layout{5, 300000, 77776, 4};
    const Bytes audio = randomBytes(audioLength(layout), 13);
    Files files(audio, audio.size());
    for (const bool whole : {true, false}) {
        for (const std::uint32_t last : {1U, 4U}) {
            SCOPED_TRACE(testing::Message() << (whole ? "whole" : "streamed") << ", last " << last);
            const RegionOf region = [last](std::uint32_t part, std::size_t length) -> PartEnd {
                return {0, length, part != last};
            };
            ChangingWork work(audio, layout, region);
            work.needsWhole = [whole](std::uint32_t) { return whole; };
            Bytes buffer(layout.partLength);
            const RingResult result = runSliceRing(files.ring(false), buffer, layout, work, GetParam());

            std::vector<std::uint32_t> upToLast(last + 1);
            std::iota(upToLast.begin(), upToLast.end(), 0U);
            EXPECT_EQ(work.begun, upToLast);
            EXPECT_EQ(work.finished, upToLast);
            EXPECT_EQ(result.partsFinished, last + 1);
            // A part worked whole is shown whole (and checked); a streamed
            // one may be gone from the buffer by its end.
            if (whole) {
                for (std::uint32_t part = 0; part <= last; ++part) {
                    EXPECT_EQ(work.finishedBytes[part], partLengthOf(layout, part));
                }
            }
            EXPECT_TRUE(work.wrongParts.empty());
            EXPECT_EQ(result.bytesWritten, 0U);
            // Every slice of every finished part was worked.
            std::size_t workedOfFinished = 0;
            for (const auto& slice : work.slices) {
                if (slice.part <= last) workedOfFinished += slice.length;
            }
            std::size_t finishedLength = 0;
            for (std::uint32_t part = 0; part <= last; ++part) finishedLength += partLengthOf(layout, part);
            EXPECT_EQ(workedOfFinished, finishedLength);
        }
    }
    EXPECT_TRUE(files.written().empty());
}

// A reading pass whose user lends a place for every other part: those
// parts are read there and shown there, whole, and the buffer keeps the
// part before meanwhile, as the user may still be looking at it. A place
// too short for its part is not taken.
TEST_P(SliceRingThreads, AReadingPassReadsPartsIntoThePlacesItsUserLends) {
    const RingLayout layout{6, 100000, 7000, 4};  // one slice a part: read whole
    const Bytes audio = randomBytes(audioLength(layout), 17);
    Files files(audio, audio.size());
    Bytes buffer(layout.partLength);
    Bytes lent(layout.partLength);
    Bytes tooShort(10);
    ChangingWork work(audio, layout, wholePart);
    work.needsWhole = [](std::uint32_t) { return true; };
    work.place = [&](std::uint32_t part) -> std::span<std::uint8_t> {
        if (part == 5) return tooShort;
        return part % 2 == 1 ? std::span<std::uint8_t>(lent) : std::span<std::uint8_t>{};
    };
    const RingResult result = runSliceRing(files.ring(false), buffer, layout, work, GetParam());
    EXPECT_EQ(result.partsFinished, layout.partCount);
    EXPECT_TRUE(work.wrongParts.empty());
    for (std::uint32_t part = 0; part < layout.partCount; ++part) {
        SCOPED_TRACE(part);
        EXPECT_EQ(work.finishedBytes[part], partLengthOf(layout, part));
        EXPECT_EQ(work.finishedAt[part], part % 2 == 1 && part != 5 ? lent.data() : buffer.data());
    }
    // The buffer holds the last part (7000 bytes, its lent place refused)
    // over what is left of part 4; the lent place holds part 3.
    const auto changedAt = [&](std::uint64_t position) { return changed(audio[position], position); };
    const std::uint64_t partLength = layout.partLength;
    EXPECT_EQ(buffer[1], changedAt(5 * partLength + 1));
    EXPECT_EQ(buffer[50000], changedAt(4 * partLength + 50000));
    EXPECT_EQ(lent[50000], changedAt(3 * partLength + 50000));
}

TEST_P(SliceRingThreads, PassesOnAFailureOfTheOwnerAfterJoiningItsThreads) {
    const RingLayout layout{4, 300000, 0, 4};
    const Bytes audio = randomBytes(audioLength(layout), 14);
    Files files(audio, audio.size());
    ChangingWork work(audio, layout, wholePart);
    work.throwAt = 1;
    work.needsWhole = [](std::uint32_t) { return true; };
    Bytes buffer(layout.partLength);
    EXPECT_THROW(runSliceRing(files.ring(), buffer, layout, work, GetParam()), std::runtime_error);
    EXPECT_EQ(files.written(), expectedOutput(audio, layout, 1, wholePart));
}

INSTANTIATE_TEST_SUITE_P(Threads, SliceRingThreads, ::testing::Values(1U, 2U, 3U));

TEST(SliceRing, SlicesAreWholeFramesOf64KiBTo1MiBOrTheWholePart) {
    EXPECT_GE(ringThreads(), 1U);
    EXPECT_LE(ringThreads(), 3U);
    for (const std::size_t frame : {1U, 4U, 6U, 18U, 24U}) {
        for (const std::size_t part : {4U, 1000U, 131071U, 131072U, 200001U, 2096640U, 104857600U}) {
            const std::size_t slice = sliceLengthFor(part, frame);
            if (part < 131072) {
                EXPECT_EQ(slice, part) << part;
            } else {
                EXPECT_EQ(slice % frame, 0U) << part << " " << frame;
                EXPECT_GE(slice, 65536U - frame);
                EXPECT_LE(slice, 1048576U);
                EXPECT_GE(part / slice, 2U);
            }
        }
    }
}

}  // namespace
}  // namespace tambrelo
