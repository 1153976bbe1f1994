// Copying parts unchanged: in the kernel where it can, through the buffer
// where it cannot, and a part the input cannot give whole never written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/KernelCopy.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

Bytes randomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

TEST(KernelCopy, CopiesPartsFromTheGivenOffsetsToTheOutputsPosition) {
    test::ScratchDir dir;
    const Bytes input = randomBytes(44 + 3 * 100000, 1);
    test::writeFile(dir.path("in"), input);
    test::writeFile(dir.path("out"), Bytes(44, 0xAB));
    Descriptor in(open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC));
    Descriptor out(open(dir.path("out").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(lseek(out.get(), 44, SEEK_SET), 44);
    Bytes buffer(100000);
    KernelCopy copy;
    // Parts in order, the last one short; the input's position stays.
    std::int64_t at = 44;
    for (const std::size_t length : {100000U, 100000U, 99998U}) {
        const PartCopy part = copy.copyPart(in.get(), at, out.get(), length, buffer);
        EXPECT_EQ(part.written, length);
        EXPECT_FALSE(part.readFault || part.writeFault);
        at += static_cast<std::int64_t>(length);
    }
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), 0);
    EXPECT_EQ(lseek(out.get(), 0, SEEK_CUR), at);
    Bytes expected(input.size() - 2, 0xAB);
    std::copy(input.begin() + 44, input.end() - 2, expected.begin() + 44);
    EXPECT_EQ(test::readFile(dir.path("out")), expected);
    // Two regular files on one local file system: the kernel copied them.
    EXPECT_TRUE(copy.inKernel());
}

TEST(KernelCopy, GoesThroughTheBufferWhereTheKernelRefuses) {
    test::ScratchDir dir;
    const Bytes input = randomBytes(3000, 2);
    test::writeFile(dir.path("in"), input);
    Descriptor in(open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    Bytes buffer(2000);
    KernelCopy copy;
    // A pipe takes no copy in the kernel; the part is written all the same,
    // and the kernel is not asked again.
    for (const std::int64_t at : {100, 2100}) {
        const std::size_t length = at == 100 ? 2000 : 900;
        const PartCopy part = copy.copyPart(in.get(), at, writeEnd.get(), length, buffer);
        EXPECT_FALSE(copy.inKernel());
        EXPECT_FALSE(part.readFault || part.writeFault);
        EXPECT_EQ(part.written, length);
    }
    Bytes piped(2900);
    ASSERT_EQ(read(readEnd.get(), piped.data(), piped.size()), 2900);
    EXPECT_TRUE(std::equal(piped.begin(), piped.end(), input.begin() + 100));
}

TEST(KernelCopy, WritesNothingOfAPartTheInputCannotGiveWhole) {
    test::ScratchDir dir;
    test::writeFile(dir.path("in"), randomBytes(5000, 3));
    test::writeFile(dir.path("out"), Bytes(44, 0xAB));
    Descriptor in(open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC));
    Descriptor out(open(dir.path("out").c_str(), O_WRONLY | O_CLOEXEC));
    Bytes buffer(8000);
    KernelCopy copy;
    ASSERT_EQ(lseek(out.get(), 44, SEEK_SET), 44);
    const PartCopy part = copy.copyPart(in.get(), 0, out.get(), 8000, buffer);
    EXPECT_EQ(part.readFault.step, IoStep::EarlyEnd);
    EXPECT_FALSE(part.writeFault);
    EXPECT_EQ(part.written, 0U);
    EXPECT_EQ(test::readFile(dir.path("out")), Bytes(44, 0xAB));
    EXPECT_EQ(lseek(out.get(), 0, SEEK_CUR), 44);
}

TEST(KernelCopy, TellsReadFaultsFromWriteFaults) {
    test::ScratchDir dir;
    test::writeFile(dir.path("in"), randomBytes(5000, 4));
    Bytes buffer(4000);
    {
        // Every read of a folder fails.
        Descriptor folder(open(dir.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Descriptor out(open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        KernelCopy copy;
        const PartCopy part = copy.copyPart(folder.get(), 0, out.get(), 4000, buffer);
        EXPECT_EQ(part.readFault.step, IoStep::Read);
        EXPECT_EQ(part.readFault.error, EISDIR);
        EXPECT_FALSE(part.writeFault);
    }
    {
        Descriptor in(open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC));
        Descriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
        KernelCopy copy;
        const PartCopy part = copy.copyPart(in.get(), 0, full.get(), 4000, buffer);
        EXPECT_FALSE(part.readFault);
        EXPECT_EQ(part.writeFault.step, IoStep::Write);
        EXPECT_EQ(part.writeFault.error, ENOSPC);
        EXPECT_EQ(part.written, 0U);
    }
}

// The tool copies unchanged audio in the kernel once its parts are long
// enough to pay for the call; the file and the status line are those of a
// copy through the buffer.
TEST(KernelCopy, ACopyWithLongPartsGivesTheFileAndLinesOfAnyCopy) {
    test::ScratchDir dir;
    const Bytes audio = randomBytes(1000000, 5);
    const Bytes wav = test::canonicalWav(audio);
    test::writeFile(dir.path("in.wav"), wav);
    for (const char* bufferSize : {"2096640", "67108864"}) {
        SCOPED_TRACE(bufferSize);
        const test::ToolRun run = test::runTool({dir.path("in.wav"), dir.path("out.wav"), "-df", "-bs", bufferSize});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.stderrText, "\rRead    ... part  1/1 (  976/976 kbytes) \rProcess \rWrite   ...\n");
        EXPECT_EQ(test::readFile(dir.path("out.wav")), wav);
    }
}

}  // namespace
}  // namespace tambrelo
